/*
 * Implements stat_file on POSIX with a single stat call, which follows symbolic links.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "updater/file_stat.h"

namespace novrel::updater {

FileStat stat_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR covers a path that runs through a regular file, such as "a.jar/x", which also
        // counts as missing.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throw std::filesystem::filesystem_error("stat", path, std::error_code(errno, std::generic_category()));
    }
    FileStat out;
    out.exists = true;
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<std::int64_t>(st.st_size);
    // st_mtime already holds whole seconds.
    out.mtime = static_cast<std::int64_t>(st.st_mtime);
    return out;
}

}  // namespace novrel::updater
