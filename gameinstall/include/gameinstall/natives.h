// Unpacking a legacy native library jar into the natives folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gameinstall {

namespace fs = std::filesystem;

// Unpacks every file of the zip `archive` into `dest`, skipping entries whose
// name starts with one of `exclude`. Directory entries are skipped (folders
// are made as needed). Throws UnsafePathError, before writing anything, when
// an entry name is absolute, has a ".." part or a backslash, or the entry is
// a symbolic link; DownloadError when the archive cannot be read.
void extract_natives(const fs::path& archive, const fs::path& dest, const std::vector<std::string>& exclude);

}  // namespace gameinstall
