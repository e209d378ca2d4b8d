// File helpers shared by every writer: whole-file reads and atomic replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/fsync.h"

namespace novrel {

namespace fs = std::filesystem;

// The whole file as bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Replaces `target` so that a reader sees either the old or the new complete
// file: bytes go to a temporary file in the same folder, are flushed to disk,
// then renamed over the target. `tmp` names the temporary file when a format
// requires a fixed name; by default it is "<target>.<pid>.<n>.tmp", unique
// per writer. A private file is private from its first byte, so a writer
// killed midway leaves nobody a readable copy. Throws std::system_error
// (std::filesystem::filesystem_error naming the file) on failure, leaving
// the target untouched and no temporary file behind.
void write_file_atomic(const fs::path& target, std::string_view bytes,
                       const std::optional<fs::path>& tmp = std::nullopt, FileAccess access = FileAccess::Shared);

// Removes, directly in `folder` (or below it with `recursive`), the
// temporary files that writers of other processes left behind when they were
// killed between writing and renaming; none of this process is touched, as
// one may be in flight. Failures are ignored. Gives how many went.
int remove_stale_temporaries(const fs::path& folder, bool recursive = false);

}  // namespace novrel
