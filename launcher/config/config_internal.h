// The configuration's own helpers, shared with its tests. Nothing outside
// this module includes it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/config.h"

namespace novrel::config {

// The base folder for the data directory of `os`, from the environment
// (`getenv` gives UTF-8 text).
fs::path _default_data_dir(Os os, const std::function<std::optional<std::string>(const char*)>& getenv,
                           const fs::path& home);

}  // namespace novrel::config
