// The process's environment as UTF-8 text, so that a variable naming a
// folder (APPDATA, HOME) keeps every character on every system.
#pragma once

#include <optional>
#include <string>

namespace novrel {

// The variable's value, or nothing when it is not set. Windows: read wide
// and converted; elsewhere the bytes as the system keeps them.
std::optional<std::string> getenv_text(const char* name);

}  // namespace novrel
