// Windows names are UTF-16: converted here, never through the ANSI code page.
#include "common/path_text.h"

#include <stdexcept>

#include "common/utf16_win.h"

namespace novrel {

namespace {

constexpr std::wstring_view PREFIX = L"\\\\?\\";
constexpr std::wstring_view UNC_PREFIX = L"\\\\?\\UNC\\";

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    std::wstring_view name = path.native();
    // For example, "\\?\UNC\server\share\a" becomes "\\server\share\a".
    if (name.starts_with(UNC_PREFIX)) return "\\\\" + narrow(std::wstring(name.substr(UNC_PREFIX.size())));
    // "\\?\C:\..." only: other names under the prefix have no ordinary form.
    if (name.starts_with(PREFIX) && name.size() > PREFIX.size() + 1 && name[PREFIX.size() + 1] == L':')
        name.remove_prefix(PREFIX.size());
    return narrow(std::wstring(name));
}

std::filesystem::path with_long_path_prefix(const std::filesystem::path& path) {
    const std::wstring& name = path.native();
    // Accepts either slash, and treats an index past the end as not a separator.
    auto separator = [&](size_t i) { return i < name.size() && (name[i] == L'\\' || name[i] == L'/'); };
    if (name.starts_with(PREFIX)) return path;
    // A share: "\\server\share\...", not a device ("\\.\").
    if (separator(0) && separator(1)) {
        // A bare "\\", a third separator, or a device name "\\.\..." comes back unchanged.
        if (name.size() < 3 || separator(2) || name[2] == L'.') return path;
        // For example, "\\server\share\a" becomes "\\?\UNC\server\share\a".
        return std::wstring(UNC_PREFIX) +
               std::filesystem::path(name.substr(2)).lexically_normal().make_preferred().native();
    }
    // Relative names such as "a\b" and drive-relative ones such as "C:a" lack a root, so they stay
    // unprefixed.
    if (!path.is_absolute()) return path;
    return std::wstring(PREFIX) + path.lexically_normal().make_preferred().native();
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    if (path.native().starts_with(PREFIX)) return path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

std::filesystem::path path_from_text(std::string_view utf8) {
    // Empty text returns early, because MultiByteToWideChar returns 0 for a zero length, which
    // would read as invalid input.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The first call passes no buffer and only measures the UTF-16 length. MB_ERR_INVALID_CHARS
    // makes invalid bytes return 0 instead of producing U+FFFD.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) throw std::invalid_argument("path_from_text: not UTF-8");
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return std::filesystem::path(std::move(wide));
}

}  // namespace novrel
