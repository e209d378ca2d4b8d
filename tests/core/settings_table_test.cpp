// The table of settings keys: defaults, the page's conversions and bounds,
// and how a stored value reads where it is used.
#include <gtest/gtest.h>

#include <variant>

#include "settings/settings.h"
#include "settings/settings_table.h"

namespace novrel::config {
namespace {

TEST(SettingsTable, DefaultsInFileOrder) {
    EXPECT_EQ(dump_json(DEFAULT_SETTINGS()),
              R"({"ram_mb":4096,"username":"","token":"","auto_connect":true,"res_w":1280,"res_h":720,)"
              R"("fullscreen":false,"jvm_args":"","keep_open":true,"shaders":false,"graphics":"",)"
              R"("shader_pack":"","dh_distance":"auto","render_distance":"auto","max_fps":"auto"})");
    EXPECT_EQ(Settings().map(), DEFAULT_SETTINGS());

    // The bridge's key lists come from the same table.
    constexpr auto wholes = setting_names<Kind::Whole>();
    EXPECT_EQ(std::vector<std::string_view>(wholes.begin(), wholes.end()),
              (std::vector<std::string_view>{"ram_mb", "res_w", "res_h"}));
    EXPECT_EQ(setting_names<Kind::Flag>().size(), 4u);
    for (auto name : setting_names<Kind::Flag>()) EXPECT_TRUE(std::holds_alternative<bool>(setting(name).fallback));
}

// What the page may store, key by key: refused (null), or the stored value.
TEST(SettingsTable, PageValuesConvertedBoundedOrRefused) {
    const Json refused;
    struct Case {
        std::string key;
        Json value;
        Json stored;
    };
    const std::vector<Case> cases = {
        // Whole numbers: below, above, inside, text with blanks and sign, wrong types.
        {"ram_mb", 1000, 2048},
        {"ram_mb", 40000, 32768},
        {"ram_mb", "1000", 2048},
        {"ram_mb", "\t-12 ", 2048},
        {"ram_mb", "+6144", 6144},
        {"ram_mb", 6000.9, 6000},
        {"ram_mb", 1e30, 32768},
        {"ram_mb", false, 2048},
        {"ram_mb", "6144.0", refused},
        {"ram_mb", "6 144", refused},
        {"ram_mb", "+", refused},
        {"ram_mb", Json::object(), refused},
        {"res_w", 639, 640},
        {"res_w", 7681, 7680},
        {"res_h", "720", 720},
        {"res_h", nullptr, refused},
        // Flags by truth.
        {"auto_connect", "non", true},
        {"keep_open", 0, false},
        {"fullscreen", Json::array({0}), true},
        {"shaders", nullptr, false},
        // Texts: a whole number becomes its digits, other types are refused.
        {"jvm_args", 12, "12"},
        {"jvm_args", 1.5, refused},
        {"jvm_args", true, refused},
        {"graphics", "balanced", "balanced"},
        {"graphics", "", refused},
        {"shader_pack", "x.Zip", "x.Zip"},
        {"shader_pack", "x.zip ", refused},
        {"dh_distance", "256", "256"},
        {"dh_distance", 512, refused},
        {"render_distance", 24, "24"},
        {"render_distance", " 8", refused},
        {"max_fps", "260", "260"},
        {"max_fps", 300, refused},
        // Keys the page never sets.
        {"token", "x", refused},
        {"username", "x", refused},
        {"zz_custom", "x", refused},
    };
    for (const auto& c : cases) {
        auto got = accept_from_page(c.key, c.value);
        if (c.stored.is_null())
            EXPECT_FALSE(got) << c.key << " = " << c.value.dump() << " gave " << got->dump();
        else
            EXPECT_EQ(got, std::optional<Json>(c.stored)) << c.key << " = " << c.value.dump();
    }
}

// A stored value where it is used: the map may hold anything a player wrote.
TEST(SettingsTable, StoredValuesReadByKind) {
    struct WholeCase {
        std::string key;
        std::optional<Json> stored;     // nothing: the key is missing
        std::optional<long long> read;  // nothing: std::invalid_argument
    };
    const std::vector<WholeCase> wholes = {
        {"ram_mb", std::nullopt, 4096},
        {"ram_mb", Json(1024), 2048},
        {"ram_mb", Json(65536), 32768},
        {"ram_mb", Json(" 8192 "), 8192},
        {"ram_mb", Json(true), 2048},
        {"ram_mb", Json(6144.7), 6144},
        {"ram_mb", Json("99999999999999999999999"), 32768},
        {"ram_mb", Json("beaucoup"), std::nullopt},
        {"ram_mb", Json(nullptr), std::nullopt},
        // The window size from a hand-edited file is used as it stands.
        {"res_w", Json(100), 100},
        {"res_w", Json("100000"), 100000},
        {"res_h", std::nullopt, 720},
        {"res_h", Json("12px"), std::nullopt},
    };
    for (const auto& c : wholes) {
        Json map = Json::object();
        if (c.stored) map[c.key] = *c.stored;
        const Settings s(map);
        if (c.read)
            EXPECT_EQ(s.get<long long>(c.key), *c.read) << map.dump();
        else
            EXPECT_THROW(s.get<long long>(c.key), std::invalid_argument) << map.dump();
    }

    struct FlagCase {
        std::string key;
        Json stored;
        bool read;
    };
    const std::vector<FlagCase> flags = {
        {"fullscreen", "oui", true},
        {"fullscreen", "", false},
        {"fullscreen", 2, true},
        {"auto_connect", nullptr, false},
        {"keep_open", Json::object(), false},
        // Only the value true turns shaders on.
        {"shaders", true, true},
        {"shaders", 1, false},
        {"shaders", "true", false},
    };
    for (const auto& c : flags)
        EXPECT_EQ(Settings(Json{{c.key, c.stored}}).get<bool>(c.key), c.read) << c.key << " = " << c.stored.dump();

    struct TextCase {
        std::string key;
        Json stored;
        std::string read;
    };
    const std::vector<TextCase> texts = {
        {"max_fps", 144, "144"},          {"max_fps", 144.0, "auto"},
        {"dh_distance", nullptr, "auto"}, {"jvm_args", Json::array({"-Xss4M"}), ""},
        {"graphics", true, ""},           {"shader_pack", "Ultra.zip", "Ultra.zip"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(Settings(Json{{c.key, c.stored}}).get<std::string>(c.key), c.read)
            << c.key << " = " << c.stored.dump();

    // The typed getters are the table's reads; a key of another kind is a
    // programming error, not a player's.
    const Settings s(Json{{"ram_mb", 1024}, {"fullscreen", 1}, {"max_fps", "60"}});
    EXPECT_EQ(s.ram_mb(), 2048);
    EXPECT_EQ(s.get<int>("ram_mb"), 2048);
    EXPECT_TRUE(s.fullscreen());
    EXPECT_EQ(s.max_fps(), "60");
    EXPECT_EQ(s.res_w(), 1280);
    EXPECT_THROW(s.get<bool>("ram_mb"), std::logic_error);
    EXPECT_THROW(s.get<std::string>("zz_custom"), std::logic_error);
    EXPECT_THROW((void)Settings(Json::array()), std::invalid_argument);
}

// The number a game file gets for the distances and the frame cap.
TEST(SettingsTable, LevelNumbersClampedToTheWritersRanges) {
    struct Case {
        std::string key;
        std::string text;
        std::optional<long long> number;
    };
    const std::vector<Case> cases = {
        {"dh_distance", "auto", std::nullopt},
        {"dh_distance", "", std::nullopt},
        {"dh_distance", "8", 16},
        {"dh_distance", " 2000 ", 512},
        {"dh_distance", "99999999999999999999999", 512},
        {"render_distance", "1", 2},
        {"render_distance", "-3", 2},
        {"render_distance", "64", 32},
        {"render_distance", "12", 12},
        {"render_distance", "x", std::nullopt},
        {"render_distance", "8.5", std::nullopt},
        {"max_fps", "5", 10},
        {"max_fps", "+144", 144},
        {"max_fps", "300", 260},
        {"max_fps", "Auto", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(level_number(c.key, c.text), c.number) << c.key << " = " << c.text;

    // Every value the page may choose reaches the game file unchanged.
    for (const auto& key : SETTINGS_TABLE) {
        if (key.kind != Kind::Text || !key.bounds) continue;
        for (auto choice : key.choices) {
            if (choice == "auto") continue;
            EXPECT_EQ(level_number(key.name, choice), parse_whole(choice)) << key.name << " = " << choice;
        }
    }
}

}  // namespace
}  // namespace novrel::config
