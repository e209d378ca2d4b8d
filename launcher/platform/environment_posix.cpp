/*
 * Returns the variable's bytes exactly as getenv gives them, copied into a string.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace novrel {

std::optional<std::string> getenv_text(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace novrel
