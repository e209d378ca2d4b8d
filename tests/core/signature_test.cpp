// Ed25519 checks of release bytes against a key made for the run.
#include "common/signature.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/signing_key.h"

namespace novrel {
namespace {

class Signature : public test::SandboxTest {};

// Each case is checked twice, on the bytes in memory and on the same bytes written to a file, and
// both results must match the expected outcome.
TEST_F(Signature, OnlyTheKeysSignatureOfTheSameBytesPasses) {
    const test::SigningKey key, other;
    const std::string data = "MZ le launcher " + std::string(5000, 'x');
    std::string changed = data;
    changed[2500] ^= 0x01;
    const std::string good = key.sign(data);
    struct Case {
        const char* name;
        std::string bytes, signature, public_key;
        bool ok;
    };
    // One flipped bit halfway through, another key's signature, an empty or 63-byte signature, and
    // an empty public key must each fail.
    const std::vector<Case> cases{
        {"good", data, good, key.public_raw(), true},
        {"one byte changed", changed, good, key.public_raw(), false},
        {"other key", data, other.sign(data), key.public_raw(), false},
        {"missing signature", data, "", key.public_raw(), false},
        {"signature cut short", data, good.substr(0, 63), key.public_raw(), false},
        {"no key", data, good, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_ed25519(c.public_key, c.bytes, c.signature), c.ok);
        const std::filesystem::path file = sandbox.write("release", c.bytes);
        EXPECT_EQ(verify_ed25519_file(c.public_key, file, c.signature), c.ok);
    }
    // A file that does not exist also gives false, with nothing thrown.
    EXPECT_FALSE(verify_ed25519_file(key.public_raw(), sandbox.path("absent"), good));
}

}  // namespace
}  // namespace novrel
