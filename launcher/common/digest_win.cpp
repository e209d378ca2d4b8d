// Windows: the system's own provider (CNG) for digests and random bytes, and
// CryptoAPI's Base64, so the Windows build needs no OpenSSL.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "common/digest.h"
#include "common/digest_backend.h"

namespace novrel {

namespace {

// NTSTATUS values below zero are errors; success and informational codes pass.
void check(NTSTATUS status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string(what) + " failed");
}

// Opening a provider is costly; each is opened once and kept for the process.
BCRYPT_ALG_HANDLE provider(DigestKind kind) {
    // One flag and one handle per DigestKind, indexed by the enumerator's value 0 to 2, in the
    // same order as the names below.
    static std::once_flag once[3];
    static BCRYPT_ALG_HANDLE handles[3];
    const int i = static_cast<int>(kind);
    // call_once lets concurrent first callers open the provider only once. An open that throws
    // leaves the flag unset, so a later call tries again.
    std::call_once(once[i], [&] {
        const wchar_t* names[] = {BCRYPT_SHA1_ALGORITHM, BCRYPT_SHA256_ALGORITHM, BCRYPT_MD5_ALGORITHM};
        check(::BCryptOpenAlgorithmProvider(&handles[i], names[i], nullptr, 0), "BCryptOpenAlgorithmProvider");
    });
    // Never hands out a null handle.
    if (!handles[i]) throw std::runtime_error("BCryptOpenAlgorithmProvider failed");
    return handles[i];
}

}  // namespace

// hash is created by the constructor and destroyed with the Impl; size is the digest length in
// bytes, read from the provider.
struct Digest::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD size = 0;
    ~Impl() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    BCRYPT_ALG_HANDLE alg = provider(kind);
    ULONG got = 0;
    // The digest length read here sizes the output buffer of finish.
    check(::BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&impl_->size), sizeof impl_->size, &got,
                              0),
          "BCryptGetProperty");
    // A null hash object lets the system allocate it (Windows 7 and later).
    check(::BCryptCreateHash(alg, &impl_->hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view chunk) {
    // ULONG sized: a chunk past 4 GiB goes in pieces.
    while (!chunk.empty()) {
        // Pieces of at most 1 GiB stay within ULONG: a 3 GiB chunk goes as three calls.
        const ULONG n = static_cast<ULONG>(std::min<size_t>(chunk.size(), 1u << 30));
        // The const_cast is needed only because the API's input pointer is not const-qualified.
        check(::BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(chunk.data())), n, 0),
              "BCryptHashData");
        chunk.remove_prefix(n);
    }
}

std::string Digest::finish() {
    // The buffer is exactly the length read in the constructor, matching what BCryptFinishHash
    // expects.
    std::string out(impl_->size, '\0');
    check(::BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->size, 0), "BCryptFinishHash");
    return out;
}

std::string Digest::finish_hex() { return to_hex(finish()); }

std::string base64_encode(std::string_view bytes) {
    // Empty input gives an empty string without calling the API.
    if (bytes.empty()) return {};
    const auto* in = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    // With a null buffer, the first call only reports the needed size, which counts the final NUL.
    if (!::CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, nullptr, &size))
        throw std::runtime_error("CryptBinaryToString failed");
    std::string out(size, '\0');
    if (!::CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, out.data(), &size))
        throw std::runtime_error("CryptBinaryToString failed");
    out.resize(size);  // the second call counts without the final NUL
    return out;
}

std::optional<std::string> decode_base64_checked(std::string_view text) {
    DWORD size = 0;
    // The size is queried first, then the text is decoded into a buffer of that size; if either
    // call fails, the result is nothing.
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                nullptr, nullptr))
        return std::nullopt;
    std::string out(size, '\0');
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr))
        return std::nullopt;
    // Trims to the byte count that the second call reports.
    out.resize(size);
    return out;
}

std::string secure_random_bytes(size_t count) {
    std::string out(count, '\0');
    // Zero bytes skip the call. The system-preferred generator needs no algorithm handle.
    if (count)
        check(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(count),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              "BCryptGenRandom");
    return out;
}

}  // namespace novrel
