// Size, whole-second modification time and kind of a file in one system call:
// the warm comparison of a modpack costs one of these per file.
#pragma once

#include <cstdint>
#include <filesystem>

namespace novrel::updater {

struct FileStat {
    bool exists = false;
    bool regular = false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch, fraction dropped
};

// Follows symbolic links. A missing file gives exists false; any other
// failure throws std::filesystem::filesystem_error.
FileStat stat_file(const std::filesystem::path& path);

}  // namespace novrel::updater
