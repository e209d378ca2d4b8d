/*
 * Implements stat_file on Windows with one GetFileAttributesExW call. A path that is not found, or
 * whose folder is not found, reads as missing. Any other failure throws with the system error
 * code.
 */
#include <windows.h>

#include <system_error>

#include "updater/file_stat.h"

namespace novrel::updater {

FileStat stat_file(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        DWORD err = GetLastError();
        // A missing parent folder also counts as a missing file.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        throw std::filesystem::filesystem_error("stat", path,
                                                std::error_code(static_cast<int>(err), std::system_category()));
    }
    FileStat out;
    out.exists = true;
    // Here anything that is not a directory counts as regular.
    out.regular = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // The size arrives split into two 32-bit halves.
    out.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // FILETIME counts 100 ns steps since 1601-01-01.
    std::int64_t ticks =
        (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // Subtracts the 1970 epoch expressed in these ticks, then divides by ten million ticks per
    // second, dropping the fraction.
    out.mtime = (ticks - 116444736000000000LL) / 10000000LL;
    return out;
}

}  // namespace novrel::updater
