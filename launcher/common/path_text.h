// Paths as text, UTF-8 on every system: every path that becomes a word of a
// command, a JSON value, a log line or a library's file name goes through
// path_text, and text that names a file comes back through path_from_text.
// fs::path::string() is the ANSI code page on Windows, which cannot hold
// most names, so it is never used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace novrel {

// Windows: the wide native name in UTF-8 (a lone surrogate, which UTF-8
// cannot carry, becomes U+FFFD), in its ordinary form: without the
// long-path prefix "\\?\" (see below), which the player should not read and
// Java would take for a share name. POSIX: the native bytes unchanged, even
// when they are not UTF-8, so that the text still names the same file for
// a program or a library; JSON writers replace such bytes when they dump.
std::string path_text(const std::filesystem::path& path);

// Windows: an absolute path in the form the system opens beyond 260
// characters without any setting of the machine ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), made normal with "\" separators, as that
// form is passed on unparsed. A relative or already prefixed path, and any
// path on POSIX, comes back unchanged.
std::filesystem::path with_long_path_prefix(const std::filesystem::path& path);

// std::filesystem::absolute that leaves a prefixed path as it is: MinGW's
// library does not know the prefix and takes such a path for a relative one.
// Never throws: a path it cannot resolve comes back unchanged.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The path that UTF-8 text names. Windows: through UTF-16, and
// std::invalid_argument for text that is not UTF-8 (no name can be it, and
// a replacement character would name another file). POSIX: the bytes
// unchanged.
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace novrel
