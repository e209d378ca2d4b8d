// JSON with member order kept: the settings and the mod config files are
// written back in the order they were read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace novrel {

using Json = nlohmann::ordered_json;

// Compact text with non-ASCII characters as themselves; invalid UTF-8 in a
// string becomes U+FFFD instead of throwing.
inline std::string dump_json(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace novrel
