// JSON with member order kept: the settings and the mod config files are
// written back in the order they were read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace novrel {

using Json = nlohmann::ordered_json;

// Deepest nesting accepted from outside. Real documents (settings, manifest,
// vendor metadata, install profiles, status answers) stay under 10 levels;
// copying and dumping a value recurse once per level, so a sender must not
// choose that number.
inline constexpr int JSON_MAX_DEPTH = 64;

// Thrown for a document nested deeper than allowed. It is a Json::exception,
// so every caller's "not JSON" path takes it as well.
class JsonTooDeep : public Json::exception {
public:
    explicit JsonTooDeep(int max_depth);
};

// Parses text that came from outside the process (a server, a file a player
// or another program may have written). With `allow_exceptions`, invalid or
// too deep text throws a Json::exception; without, it gives a discarded value,
// as Json::parse(text, nullptr, false) does.
Json parse_json_limited(std::string_view text, bool allow_exceptions = true, int max_depth = JSON_MAX_DEPTH);

// Compact text with non-ASCII characters as themselves; invalid UTF-8 in a
// string becomes U+FFFD instead of throwing.
inline std::string dump_json(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace novrel
