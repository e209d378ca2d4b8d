/*
 * Checks Api::set_opt, which converts a value sent for one settings key, clamps it into that key's
 * range or refuses it, then saves the settings file. A refusal answers {"ok": false} and changes
 * neither memory nor disk. A success answers with the value as stored. When the save fails, invoke
 * throws, but the new value stays in memory.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/api_access.h"
#include "support/sandbox.h"

namespace novrel::webapp {
namespace {

using test::SandboxTest;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class SetOpt : public SandboxTest {
protected:
    config::Paths paths = config::Paths::under(sandbox.path("data"));
};

TEST_F(SetOpt, ConvertsClampsOrRefusesEachKey) {
    const Json refused;  // null: expect {"ok": false} and nothing saved
    struct Case {
        std::string key;
        Json value;
        Json stored;
    };
    // Text choices are exact: graphics is case-sensitive; shader_pack takes empty, none, or a name
    // ending in .zip in any case, cut to 200 characters first; max_fps keeps only the offered
    // values and stores them as text; jvm_args turns any scalar into text and cuts it to 2000
    // characters. token, username, unknown keys and the empty key are refused.
    const std::string e196 = repeat("é", 196);
    // Numbers accept integer text with blanks and a sign. Floats are truncated toward zero and
    // then clamped to 2048..32768, so -6000.9 ends at 2048. true is accepted and lands at the
    // floor, overflowing text clamps to the top, and text with a fraction or letters is refused.
    // Booleans follow truthiness: "0", non-zero numbers and non-empty containers are true.
    const std::vector<Case> cases = {
        {"ram_mb", "1000", 2048},
        {"ram_mb", 40000, 32768},
        {"ram_mb", " +8192 ", 8192},
        {"ram_mb", 6000.9, 6000},
        {"ram_mb", -6000.9, 2048},
        {"ram_mb", true, 2048},
        {"ram_mb", "99999999999999999999999", 32768},
        {"ram_mb", "12a", refused},
        {"ram_mb", "4096.5", refused},
        {"ram_mb", "", refused},
        {"ram_mb", nullptr, refused},
        {"ram_mb", Json::array({4096}), refused},
        {"res_h", 100000, 7680},
        {"res_w", 100, 640},
        {"res_w", "1920", 1920},
        {"fullscreen", 1, true},
        {"fullscreen", "", false},
        {"fullscreen", "0", true},
        {"keep_open", Json::array(), false},
        {"auto_connect", Json::object({{"a", 1}}), true},
        {"shaders", 0.0, false},
        {"graphics", "ultra", "ultra"},
        {"graphics", "Ultra", refused},
        {"graphics", 1, refused},
        {"shader_pack", "Complementary.ZIP", "Complementary.ZIP"},
        {"shader_pack", "none", "none"},
        {"shader_pack", "", ""},
        {"shader_pack", "None", refused},
        {"shader_pack", "pack.zip.rar", refused},
        // 200 characters but 396 bytes: the cut counts characters.
        {"shader_pack", e196 + ".zip", e196 + ".zip"},
        // Cut to 200 characters the ".zip" ending is gone.
        {"shader_pack", e196 + "x.zip", refused},
        {"max_fps", 144, "144"},
        {"max_fps", "100", refused},
        {"max_fps", "auto", "auto"},
        {"dh_distance", 64, "64"},
        {"render_distance", "7", refused},
        {"jvm_args", "-Xss4M -Dé=…", "-Xss4M -Dé=…"},
        {"jvm_args", repeat("é", 2001), repeat("é", 2000)},
        {"jvm_args", 5, "5"},
        {"token", "abc", refused},
        {"username", "Zoé", refused},
        {"not_a_setting", "x", refused},
        {"", "x", refused},
    };
    // Each case starts from an empty data folder and a new Api, so a refusal can be checked by the
    // settings file not existing at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value.dump());
        std::filesystem::remove_all(paths.data_dir);
        Api api(paths);
        const Json before = ApiAccess::settings(api);
        Json answer = api.set_opt(c.key, c.value);
        if (c.stored.is_null()) {
            EXPECT_EQ(answer, Json({{"ok", false}}));
            EXPECT_EQ(ApiAccess::settings(api), before);
            EXPECT_FALSE(std::filesystem::exists(paths.settings_file));
        } else {
            EXPECT_EQ(answer, Json({{"ok", true}, {"value", c.stored}}));
            EXPECT_EQ(ApiAccess::settings(api)[c.key], c.stored);
            EXPECT_EQ(config::load_settings(paths.settings_file)[c.key], c.stored);
        }
    }
}

// The key must be JSON text; a number or null key is refused whatever the value.
TEST_F(SetOpt, KeyThatIsNotTextIsRefused) {
    Api api(paths);
    EXPECT_EQ(api.set_opt(5, 4096), Json({{"ok", false}}));
    EXPECT_EQ(api.set_opt(nullptr, 4096), Json({{"ok", false}}));
}

TEST_F(SetOpt, ShadersChoiceIsLogged) {
    // The capture collects log lines written while it lives, so both messages below must come from
    // these set_opt calls.
    test::LogCapture log;
    Api api(paths);
    EXPECT_EQ(api.set_opt("shaders", true), Json({{"ok", true}, {"value", true}}));
    EXPECT_TRUE(log.contains(log::Level::Info, "Shaders activés par le joueur"));
    EXPECT_EQ(api.set_opt("shaders", 0), Json({{"ok", true}, {"value", false}}));
    EXPECT_TRUE(log.contains(log::Level::Info, "Shaders désactivés par le joueur"));
}

TEST_F(SetOpt, FailedSaveFailsTheCallAndKeepsTheValueInMemory) {
    // A data "directory" that is a file: no save can succeed, even as root.
    sandbox.write("blocked", "not a folder");
    Api api(config::Paths::under(sandbox.path("blocked")));
    // Unlike a refusal, a failed save escapes invoke as an exception.
    EXPECT_ANY_THROW(api.invoke("set_opt", Json::array({"ram_mb", 8192})));
    // The value is changed in memory before the save is tried, and the failure does not roll it
    // back.
    EXPECT_EQ(ApiAccess::settings(api)["ram_mb"], 8192);
    EXPECT_EQ(sandbox.read("blocked"), "not a folder");
}

}  // namespace
}  // namespace novrel::webapp
