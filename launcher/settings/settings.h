// The player's settings file: "settings.json" in the data directory. Its
// names are the config's (config::load_settings); it is a module of its own
// because it protects the token through secret, which itself uses config.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"

namespace novrel::config {

// Keys, order and defaults of the settings map ("graphics" is filled in at load).
const Json& DEFAULT_SETTINGS();

// The settings map; never fails. A missing, damaged, non-object or
// BOM-prefixed file gives the defaults, and the file is left as it is.
Json load_settings(const std::filesystem::path& settings_file);

// Writes the map whole with the token protected, through settings.json.tmp and
// an atomic rename, then restricts the file to its owner. Throws on failure,
// leaving the previous file intact.
void save_settings(const Json& settings, const std::filesystem::path& settings_file);

// The exact file text of `settings` (token as given, not protected).
std::string settings_text(const Json& settings);

}  // namespace novrel::config
