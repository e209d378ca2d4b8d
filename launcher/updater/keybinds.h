// The game's key bindings: the "key_<action>:<key>" lines of "options.txt".
// Only those lines are ever changed; every other line stays as it is.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"

namespace novrel::updater {

namespace fs = std::filesystem;

inline constexpr size_t KEYBIND_NAME_MAX = 120;
inline constexpr size_t KEYBIND_VALUE_MAX = 80;

bool valid_keybind_name(std::string_view name);
bool valid_keybind_value(std::string_view value);

// The page's answers. `options_file` is "options.txt" of the game directory;
// `running` tells whether the game runs (it then owns the file); `lock` is
// the lock shared by every writer of that file.
//   {"ok": true, "keys": {action: key}, "running"} or {"ok": false, "error"}
Json get_keybinds(const fs::path& options_file, bool running);
//   {"ok": true} or {"ok": false, "error"}
Json set_keybind(const fs::path& options_file, const Json& name, const Json& value, bool running, std::mutex& lock);
//   {"ok": true, "removed": n} or {"ok": false, "error"}
Json reset_keybinds(const fs::path& options_file, bool running, std::mutex& lock);

}  // namespace novrel::updater
