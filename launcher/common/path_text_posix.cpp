// POSIX names are bytes: the system itself never converts them.
#include "common/path_text.h"

namespace novrel {

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

}  // namespace novrel
