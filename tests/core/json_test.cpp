// JSON from outside: nesting beyond the limit is refused like invalid text.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"

namespace novrel {
namespace {

// n opening then n closing brackets, so arrays(2) is "[[]]", at depth 2.
std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// n nested {"a": levels around 1, so objects(2) is {"a":{"a":1}}.
std::string objects(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"({"a":)";
    s += "1";
    return s + std::string(depth, '}');
}

// The limit is inclusive. One level past it is refused just like bad syntax: a Json::exception is
// thrown, or a discarded value is returned when the second argument is false.
TEST(JsonLimited, NestingUpToTheLimitOnly) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"scalar", "42", true},
        {"arrays at the limit", arrays(JSON_MAX_DEPTH), true},
        {"objects at the limit", objects(JSON_MAX_DEPTH), true},
        {"arrays one past the limit", arrays(JSON_MAX_DEPTH + 1), false},
        {"objects one past the limit", objects(JSON_MAX_DEPTH + 1), false},
        {"mixed, 100,000 deep", R"({"description":)" + arrays(100'000) + "}", false},
        {"deep and never closed", std::string(100'000, '['), false},
        {"not JSON", "{players", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_EQ(parse_json_limited(c.text), Json::parse(c.text));
            EXPECT_FALSE(parse_json_limited(c.text, false).is_discarded());
        } else {
            EXPECT_THROW(parse_json_limited(c.text), Json::exception);
            EXPECT_TRUE(parse_json_limited(c.text, false).is_discarded());
        }
    }
}

// The third argument sets the limit. arrays(3) is one level past 2, and the error's message must
// state the limit.
TEST(JsonLimited, TooDeepSaysSo) {
    try {
        parse_json_limited(arrays(3), true, 2);
        ADD_FAILURE() << "accepted";
    } catch (const JsonTooDeep& e) {
        EXPECT_NE(std::string(e.what()).find("deeper than 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(parse_json_limited(arrays(2), true, 2), Json::parse(arrays(2)));
}

}  // namespace
}  // namespace novrel
