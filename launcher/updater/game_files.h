// The player's choices written into the game's and the mods' config files.
// Each writer changes only its own keys and writes only when the text changes.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "config/config.h"

namespace novrel::updater {

namespace fs = std::filesystem;

// Held for every read, change and write of "options.txt", by these writers
// and by the key-binding editor, so neither loses the other's change.
std::mutex& options_lock();

// Reads a text file for patching: undecodable bytes replaced, lines split at
// CR, LF or CR LF. Nothing when missing or unreadable.
std::optional<std::string> read_text_lf(const fs::path& path, bool strict_utf8 = false);
std::vector<std::string> split_cr_lf(std::string_view text);
// Lines joined by the platform's line break, one at the end.
std::string lines_text(const std::vector<std::string>& lines);

// Each writer answers the file it wrote, nothing when it left it alone (or
// could not write it), so that a sync stops vouching for what it downloaded
// there.
std::optional<fs::path> apply_graphics(const config::Paths& paths, std::string_view quality, const Json& shaderpacks,
                                       std::string_view explicit_choice = "", bool enabled = false);
std::optional<fs::path> apply_dh(const config::Paths& paths, std::string_view dh_distance);
std::optional<fs::path> apply_options(const config::Paths& paths, std::string_view render_distance,
                                      std::string_view max_fps);
// The distances and the frame cap are read and clamped through the settings
// table; "auto", empty or a text that is not a whole number writes nothing.
// `website_url` is the origin whose "/csl/" serves the skins.
std::optional<fs::path> csl_config(const config::Paths& paths, std::string_view website_url);

}  // namespace novrel::updater
