// POSIX names are bytes: the system itself never converts them.
#include "common/path_text.h"

namespace novrel {

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path with_long_path_prefix(const std::filesystem::path& path) { return path; }

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

}  // namespace novrel
