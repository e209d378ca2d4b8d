// The digests, Base64 and random bytes of Linux and macOS: OpenSSL's libcrypto.
#include "common/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "common/digest_backend.h"

namespace novrel {

namespace {

// Maps the kind to OpenSSL's digest; the return after the switch covers a value outside the
// enumeration.
const EVP_MD* md_of(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1:
            return EVP_sha1();
        case DigestKind::Sha256:
            return EVP_sha256();
        case DigestKind::Md5:
            return EVP_md5();
    }
    return EVP_sha1();
}

}  // namespace

// Owns one EVP context, which EVP_MD_CTX_free releases when the Impl goes; a moved-from Digest
// holds no Impl.
struct Digest::Impl {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    // A null context from a failed allocation also throws, so every constructed Digest holds an
    // initialised context.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), md_of(kind), nullptr) != 1)
        throw std::runtime_error("EVP_DigestInit_ex failed");
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view chunk) {
    // Empty chunks are skipped.
    if (!chunk.empty()) EVP_DigestUpdate(impl_->ctx.get(), chunk.data(), chunk.size());
}

std::string Digest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // len receives the digest length (20, 32 or 16 bytes for SHA-1, SHA-256 and MD5), which always
    // fits in EVP_MAX_MD_SIZE.
    EVP_DigestFinal_ex(impl_->ctx.get(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Digest::finish_hex() { return to_hex(finish()); }

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus room for the NUL that
    // EVP_EncodeBlock writes: 5 bytes need 4*((5+2)/3)+1 = 9. The resize to the returned length
    // drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> decode_base64_checked(std::string_view text) {
    // Each four characters give at most three bytes, and EVP_DecodeBlock writes exactly that many,
    // padding bytes included.
    std::string out(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock keeps the padding's zero bytes.
    size_t pad = (text.ends_with("==")) ? 2 : (text.ends_with("=") ? 1 : 0);
    // A final group ending in "==" gives n = 3; subtracting the pad of 2 leaves its single real
    // byte.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string secure_random_bytes(size_t count) {
    std::string out(count, '\0');
    // Throws rather than return bytes that may not be random.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

}  // namespace novrel
