// Ed25519 signature checks of released files. Linux and macOS: OpenSSL's
// libcrypto; Windows has no verifier yet, so a build that pins a key is
// refused there when it is configured.
#pragma once

#include <filesystem>
#include <string_view>

namespace novrel {

// True when `signature` (64 raw bytes) is the Ed25519 signature of `data` by
// `public_key` (32 raw bytes). Any malformed input is simply not a match.
bool verify_ed25519(std::string_view public_key, std::string_view data, std::string_view signature);

// The same over a whole file's bytes; false when the file cannot be read.
bool verify_ed25519_file(std::string_view public_key, const std::filesystem::path& file, std::string_view signature);

}  // namespace novrel
