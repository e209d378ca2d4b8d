// Digests, Base64 and secure random bytes, from the system's provider:
// OpenSSL's libcrypto on Linux and macOS, CNG on Windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace novrel {

enum class DigestKind { Sha1, Sha256, Md5 };

// Incremental digest for data that arrives in chunks (downloads, big files).
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    void update(std::string_view chunk);
    // Raw digest bytes; the object can no longer be updated afterwards.
    std::string finish();
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string digest_hex(DigestKind kind, std::string_view data);
inline std::string sha1_hex(std::string_view data) { return digest_hex(DigestKind::Sha1, data); }
inline std::string sha256_hex(std::string_view data) { return digest_hex(DigestKind::Sha256, data); }
std::string md5_raw(std::string_view data);

// Lower-case hex digest of a file, read in large blocks; nothing when unreadable.
std::optional<std::string> file_digest_hex(DigestKind kind, const std::filesystem::path& path);

std::string to_hex(std::string_view bytes);

// Standard alphabet with "+" and "/", padded with "=".
std::string base64_encode(std::string_view bytes);
// Nothing when `text` is not strict padded standard Base64.
std::optional<std::string> base64_decode(std::string_view text);

// Bytes from the operating system's secure random source; throws on failure.
std::string secure_random_bytes(size_t count);

}  // namespace novrel
