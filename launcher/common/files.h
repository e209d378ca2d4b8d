// File helpers shared by every writer: whole-file reads and atomic replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace novrel {

namespace fs = std::filesystem;

// The whole file as bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Replaces `target` so that a reader sees either the old or the new complete
// file: bytes go to a temporary file in the same folder, are flushed to disk,
// then renamed over the target. `tmp` names the temporary file when a format
// requires a fixed name; by default it is unique per writer. Throws
// std::system_error on failure, leaving the target untouched and no
// temporary file behind.
void write_file_atomic(const fs::path& target, std::string_view bytes,
                       const std::optional<fs::path>& tmp = std::nullopt);

}  // namespace novrel
