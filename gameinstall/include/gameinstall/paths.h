// Relative paths taken from metadata or archives, checked before use.
#pragma once

#include <filesystem>
#include <string_view>

namespace gameinstall {

namespace fs = std::filesystem;

// `rel` as a path under `root`. Throws UnsafePathError when it is empty,
// absolute, has a drive or a root name, a backslash, or a "." / ".." part.
fs::path safe_join(const fs::path& root, std::string_view rel);

// True for exactly 40 lower-case hexadecimal digits.
bool is_sha1_hex(std::string_view s);

}  // namespace gameinstall

namespace gameinstall {

// Throws UnsafePathError unless `name` is one plain file or folder name
// (a version id, a runtime component, a logging file id).
void check_plain_name(std::string_view name);

}  // namespace gameinstall
