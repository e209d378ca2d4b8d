// Ed25519 through OpenSSL's libcrypto.
#include "common/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "common/files.h"

namespace novrel {

namespace {

// These are the raw sizes Ed25519 fixes. Other lengths are refused before OpenSSL is called.
constexpr size_t PUBLIC_KEY_BYTES = 32;
constexpr size_t SIGNATURE_BYTES = 64;

}  // namespace

bool verify_ed25519(std::string_view public_key, std::string_view data, std::string_view signature) {
    if (public_key.size() != PUBLIC_KEY_BYTES || signature.size() != SIGNATURE_BYTES) return false;
    // The unique_ptr deleters free the key and the context on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself, in one pass: no digest is named.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // EVP_DigestVerify returns 1 only for a valid signature. A mismatch (0) and an error
    // (negative) both give false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool verify_ed25519_file(std::string_view public_key, const std::filesystem::path& file, std::string_view signature) {
    // The whole file is held in memory; an empty result from read_file gives false.
    auto bytes = read_file(file);
    return bytes && verify_ed25519(public_key, std::string_view(*bytes), signature);
}

}  // namespace novrel
