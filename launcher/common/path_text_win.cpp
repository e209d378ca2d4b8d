// Windows names are UTF-16: converted here, never through the ANSI code page.
#include "common/path_text.h"

#include <stdexcept>

#include "common/utf16_win.h"

namespace novrel {

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

std::filesystem::path path_from_text(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) throw std::invalid_argument("path_from_text: not UTF-8");
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
    return std::filesystem::path(std::move(wide));
}

}  // namespace novrel
