// The Windows digests (CNG), Base64 and random bytes agree with the known values.
#include <gtest/gtest.h>

#include "common/digest.h"

namespace novrel {
namespace {

TEST(Digest, KnownValues) {
    struct Case {
        DigestKind kind;
        std::string data, hex;
    };
    const Case cases[] = {
        {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    // Each case names its input in the failure message; the empty SHA-1 input checks a zero-length
    // digest.
    for (const auto& c : cases) EXPECT_EQ(digest_hex(c.kind, c.data), c.hex) << c.data;
}

TEST(Digest, ChunksGiveTheWholeDigest) {
    Digest d(DigestKind::Sha256);
    d.update("a");
    // An empty update between chunks must leave the running digest unchanged.
    d.update("");
    d.update("bc");
    EXPECT_EQ(d.finish_hex(), sha256_hex("abc"));
}

TEST(Digest, Base64RoundTripAndStrictness) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(base64_encode(raw), text);
        EXPECT_EQ(base64_decode(text), raw) << text;
    }
    // Wrong padding, a newline, a space or a leading "=" must each make decoding fail rather than
    // skip the bad character.
    for (const char* bad : {"Zg=", "Z===", "Zm9v\n", "Zm 9", "=Zm9"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Digest, RandomBytes) {
    EXPECT_EQ(secure_random_bytes(32).size(), 32u);
    EXPECT_NE(secure_random_bytes(16), secure_random_bytes(16));
}

}  // namespace
}  // namespace novrel
