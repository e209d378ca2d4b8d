#include "common/json.h"

namespace novrel {

namespace {

std::string too_deep_text(int max_depth) {
    return "[json.exception.parse_error] nesting deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace

// Id 101 is nlohmann's "unexpected token" parse error: the nearest meaning.
JsonTooDeep::JsonTooDeep(int max_depth) : Json::exception(101, too_deep_text(max_depth).c_str()) {}

Json parse_json_limited(std::string_view text, bool allow_exceptions, int max_depth) {
    // nlohmann's parser itself keeps its own stack; only the values it builds
    // would be deep, so the refusal happens as a container opens.
    auto refuse_deep = [max_depth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw JsonTooDeep(max_depth);
        return true;
    };
    try {
        return Json::parse(text, refuse_deep, true);
    } catch (const Json::exception&) {
        if (allow_exceptions) throw;
        return Json(Json::value_t::discarded);
    }
}

}  // namespace novrel
