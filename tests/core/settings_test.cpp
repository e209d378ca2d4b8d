/*
 * Tests loading and saving the settings file in a sandbox. load_settings must fall back to
 * defaults without touching an unusable file, keep stored values and unknown keys, and migrate the
 * shaders, graphics and token fields. save_settings must write an exact indented text. The fixture
 * points every test at data/settings.json and compares results against the table defaults with the
 * graphics default filled in. The last tests check that a failed or killed save never leaves a
 * partial file, using a blocked temporary name, a read-only folder and forked savers killed at
 * random moments.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "config/config.h"
#include "settings/settings.h"
#include "support/capture_log.h"
#include "support/sandbox.h"

namespace novrel::config {
namespace {

using test::SandboxTest;

// Inside this namespace the fixture's name hides config::Settings, so the settings class itself is
// written config::Settings where a test needs it.
class Settings : public SandboxTest {
protected:
    fs::path file() const { return sandbox.path("data/settings.json"); }

    // Writes the given text as the settings file and loads it back, so each case starts from
    // exactly that text.
    Json load_text(const std::string& text) {
        sandbox.write("data/settings.json", text);
        return load_settings(file());
    }

    // The expected result of loading an unusable file: the table defaults, except that graphics
    // gets default_graphics() instead of the empty string DEFAULT_SETTINGS holds.
    static Json defaults() {
        Json d = DEFAULT_SETTINGS();
        d["graphics"] = default_graphics();
        return d;
    }
};

TEST_F(Settings, UnusableFileGivesDefaultsAndIsLeftAlone) {
    // With no file at all the defaults come back, and loading does not create the file.
    EXPECT_EQ(load_settings(file()), defaults()) << "no file";
    EXPECT_FALSE(fs::exists(file()));

    // Each content is unusable as a settings object: a non-object top level, bytes before the
    // opening brace, an unclosed object, an invalid byte inside a string, an empty file, and
    // nesting 100,000 levels deep.
    const std::vector<std::string> contents = {
        "[1, 2]",
        "\"text\"",
        "42",
        "null",
        "\xEF\xBB\xBF{\"ram_mb\": 8000}",
        "{\"ram_mb\": 8000",
        "{\"username\": \"\xFF\"}",
        "",
        "{\"extra\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}",
    };
    for (const auto& text : contents) {
        EXPECT_EQ(load_text(text), defaults()) << text;
        // Checked after every load, so a rewrite of any one bad file is caught at that case.
        EXPECT_EQ(sandbox.read("data/settings.json"), text) << "load must not rewrite the file";
    }
}

TEST_F(Settings, StoredValuesWinAndUnknownKeysFollowTheTable) {
    // Stored values replace the defaults, but keys keep the table's order. Keys outside the table
    // follow it in the order the file lists them.
    Json s = load_text(R"({"extra": {"a": 1}, "ram_mb": 6000, "max_fps": "144", "zz": [1]})");
    EXPECT_EQ(s["ram_mb"], 6000);
    EXPECT_EQ(s["max_fps"], "144");
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    // With two unknown keys beyond the table, the last three keys are max_fps, the table's final
    // key, then extra and zz, even though the file lists extra first.
    ASSERT_EQ(keys.size(), DEFAULT_SETTINGS().size() + 2);
    EXPECT_EQ(keys[keys.size() - 3], "max_fps");
    EXPECT_EQ(keys[keys.size() - 2], "extra");
    EXPECT_EQ(keys.back(), "zz");
}

TEST_F(Settings, ShadersFlagAndMigration) {
    struct Case {
        std::string stored;
        bool shaders;
    };
    // While shaders is absent, it is derived from shader_pack: names such as bsl.zip or
    // Complementary.ZIP turn it on, and none, null, false or a list leave it off. Once shaders is
    // present, even as null, only the JSON value true turns it on, whatever pack is named.
    const std::vector<Case> cases = {
        {R"({})", false},
        {R"({"shader_pack": "Complementary.ZIP"})", true},
        {R"({"shader_pack": "bsl.zip"})", true},
        {R"({"shader_pack": "none"})", false},
        {R"({"shader_pack": null})", false},
        {R"({"shader_pack": false})", false},
        {R"({"shader_pack": ["a.zip"]})", false},
        {R"({"shaders": false, "shader_pack": "bsl.zip"})", false},
        {R"({"shaders": true})", true},
        {R"({"shaders": "true"})", false},
        {R"({"shaders": 1})", false},
        {R"({"shaders": null, "shader_pack": "bsl.zip"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(load_text(c.stored)["shaders"], c.shaders) << c.stored;
}

TEST_F(Settings, GraphicsOutsideTheLevelsFallsBack) {
    struct Case {
        std::string stored;
        std::string graphics;
    };
    // Of these values, only the exact level names ultra and perf are kept. high, the differently
    // cased Ultra, a number and an empty string fall back to default_graphics().
    const std::vector<Case> cases = {
        {R"({"graphics": "ultra"})", "ultra"},           {R"({"graphics": "perf"})", "perf"},
        {R"({"graphics": "high"})", default_graphics()}, {R"({"graphics": "Ultra"})", default_graphics()},
        {R"({"graphics": 2})", default_graphics()},      {R"({"graphics": ""})", default_graphics()},
    };
    for (const auto& c : cases) EXPECT_EQ(load_text(c.stored)["graphics"], c.graphics) << c.stored;
}

TEST_F(Settings, TokenSchemesOfEarlierFiles) {
    struct Case {
        std::string token_json;
        std::string token;
    };
    // A leading plain: is stripped once, leaving the rest even when it holds colons. Any other
    // string, including bearer: or a leading colon, is kept as written, and non-strings load as
    // empty.
    const std::vector<Case> cases = {
        {R"("plain:abc:def")", "abc:def"},
        {R"("plain:")", ""},
        {R"("abc.def")", "abc.def"},
        {R"("bearer:xyz")", "bearer:xyz"},
        {R"(":xyz")", ":xyz"},
        {R"("")", ""},
        {R"(42)", ""},
        {R"(null)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load_text(R"({"token": )" + c.token_json + "}")["token"], c.token) << c.token_json;
}

// A token stored under the dpapi: scheme cannot be read here, so it loads empty and a warning
// asking for reconnection is logged on novrel.secret.
TEST_F(Settings, DpapiTokenHereLoadsEmptyWithWarning) {
    test::CaptureLog log;
    EXPECT_EQ(load_text(R"({"token": "dpapi:AQID"})")["token"], "");
    EXPECT_NE(log.text().find("WARNING novrel.secret: Token DPAPI illisible (DPAPI indisponible) : "
                              "reconnexion nécessaire"),
              std::string::npos)
        << log.text();
}

TEST_F(Settings, SavedFileTextIsExact) {
    Json s = DEFAULT_SETTINGS();
    s["username"] = "Zoé";
    s["graphics"] = "balanced";
    s["jvm_args"] = "-Dx=\"1\"\t\\";
    s["custom"] = Json::parse(R"({"list": [1, 2.5, {"k": "v"}], "empty": {}, "none": []})");
    save_settings(s, file());
    // The golden text fixes the saved format: two-space indent, table keys first in table order,
    // then extra keys. Non-ASCII such as é is written as is, quotes, tabs and backslashes are
    // escaped, empty containers appear as {} and [], and there is no trailing newline.
    const std::string golden =
        "{\n"
        "  \"ram_mb\": 4096,\n"
        "  \"username\": \"Zoé\",\n"
        "  \"token\": \"\",\n"
        "  \"auto_connect\": true,\n"
        "  \"res_w\": 1280,\n"
        "  \"res_h\": 720,\n"
        "  \"fullscreen\": false,\n"
        "  \"jvm_args\": \"-Dx=\\\"1\\\"\\t\\\\\",\n"
        "  \"keep_open\": true,\n"
        "  \"shaders\": false,\n"
        "  \"graphics\": \"balanced\",\n"
        "  \"shader_pack\": \"\",\n"
        "  \"dh_distance\": \"auto\",\n"
        "  \"render_distance\": \"auto\",\n"
        "  \"max_fps\": \"auto\",\n"
        "  \"custom\": {\n"
        "    \"list\": [\n"
        "      1,\n"
        "      2.5,\n"
        "      {\n"
        "        \"k\": \"v\"\n"
        "      }\n"
        "    ],\n"
        "    \"empty\": {},\n"
        "    \"none\": []\n"
        "  }\n"
        "}";
    EXPECT_EQ(sandbox.read("data/settings.json"), golden);
    // The save goes through data/settings.json.tmp, and that name must not remain afterwards.
    EXPECT_FALSE(fs::exists(sandbox.path("data/settings.json.tmp")));
    // The saved file must be readable and writable by its owner alone.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    Json back = load_settings(file());
    EXPECT_EQ(back["custom"], s["custom"]);
    EXPECT_EQ(back["username"], "Zoé");
    // settings_text yields the same bytes that save_settings writes, so equal texts mean the
    // reload lost nothing.
    EXPECT_EQ(settings_text(back), settings_text(s));
}

TEST_F(Settings, ExtraKeySurvivesLoadAndSave) {
    // The file has CRLF line ends and an unknown key placed before ram_mb. After a save, the
    // unknown key moves after max_fps and lines end in plain newlines.
    load_text("{\r\n  \"zz_custom\": \"é\",\r\n  \"ram_mb\": 5000\r\n}");
    save_settings(load_settings(file()), file());
    std::string text = sandbox.read("data/settings.json");
    EXPECT_NE(text.find("  \"max_fps\": \"auto\",\n  \"zz_custom\": \"é\"\n}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ram_mb\": 5000"), std::string::npos);
}

// Loading keeps what the file holds: values of any type and keys outside the
// table come back byte for byte; only where a value is read does the table
// convert it.
TEST_F(Settings, OddValuesAndUnknownKeysRoundTripByteForByte) {
    // The text is already in saved format, so loading and then saving must give it back unchanged,
    // even though nearly every value has the wrong type.
    const std::string text =
        "{\n"
        "  \"ram_mb\": \"1000\",\n"
        "  \"username\": \"Zoé\",\n"
        "  \"token\": \"\",\n"
        "  \"auto_connect\": \"non\",\n"
        "  \"res_w\": 1920.5,\n"
        "  \"res_h\": -4,\n"
        "  \"fullscreen\": 1,\n"
        "  \"jvm_args\": [\n"
        "    \"-Xss4M\"\n"
        "  ],\n"
        "  \"keep_open\": {},\n"
        "  \"shaders\": true,\n"
        "  \"graphics\": \"ultra\",\n"
        "  \"shader_pack\": 42,\n"
        "  \"dh_distance\": 64,\n"
        "  \"render_distance\": \"1\",\n"
        "  \"max_fps\": null,\n"
        "  \"zz_custom\": {\n"
        "    \"list\": [\n"
        "      1,\n"
        "      0.25,\n"
        "      []\n"
        "    ]\n"
        "  },\n"
        "  \"aa_later\": \"é\"\n"
        "}";
    // Built from the raw loaded map: its getters convert on each read, while map() still holds the
    // stored values.
    const config::Settings loaded(load_text(text));
    save_settings(loaded.map(), file());
    EXPECT_EQ(sandbox.read("data/settings.json"), text);

    // Reads by kind: "1000" reads as 2048 and 1920.5 as 1920, while -4 is kept because the window
    // size is not clamped. "non" is true and {} is false. A list for jvm_args reads empty, the
    // number 42 reads as its digits, and a null max_fps reads as auto.
    EXPECT_EQ(loaded.ram_mb(), 2048);
    EXPECT_EQ(loaded.res_w(), 1920);
    EXPECT_EQ(loaded.res_h(), -4);
    EXPECT_TRUE(loaded.auto_connect());
    EXPECT_TRUE(loaded.fullscreen());
    EXPECT_FALSE(loaded.keep_open());
    EXPECT_EQ(loaded.jvm_args(), "");
    EXPECT_EQ(loaded.shader_pack(), "42");
    EXPECT_EQ(loaded.dh_distance(), "64");
    EXPECT_EQ(loaded.max_fps(), "auto");
    // stored gives the raw value of a key outside the table.
    EXPECT_EQ(loaded.stored("aa_later"), "é");
}

// Each failed save must throw and leave the last good file's bytes and values in place.
TEST_F(Settings, FailedSaveKeepsThePreviousFile) {
    Json s = DEFAULT_SETTINGS();
    s["ram_mb"] = 6000;
    save_settings(s, file());
    const std::string before = sandbox.read("data/settings.json");

    // The fixed temporary name taken by a folder: the write cannot even start.
    fs::create_directories(sandbox.path("data/settings.json.tmp"));
    s["ram_mb"] = 8000;
    // With a folder occupying the temporary name, the write fails before the real file is touched.
    EXPECT_ANY_THROW(save_settings(s, file()));
    EXPECT_EQ(sandbox.read("data/settings.json"), before);
    EXPECT_EQ(load_settings(file())["ram_mb"], 6000);
    // Removed so that the second failure comes from the folder's rights alone.
    fs::remove(sandbox.path("data/settings.json.tmp"));

    if (::geteuid() != 0) {  // root ignores folder rights
        // With only read and search rights on data, no file can be created in it. Full rights are
        // restored before the file is read back.
        fs::permissions(sandbox.path("data"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_ANY_THROW(save_settings(s, file()));
        fs::permissions(sandbox.path("data"), fs::perms::owner_all);
        EXPECT_EQ(sandbox.read("data/settings.json"), before);
    }
}

// Each round, a forked child saves alternately a small map and one with a 200,000-character value,
// and is killed after 5 to 44 ms. The file must still parse and must equal one of the two complete
// texts. The fixed seed makes the delays repeatable.
TEST_F(Settings, KilledSaverNeverLeavesABrokenFile) {
    Json small = DEFAULT_SETTINGS();
    Json big = DEFAULT_SETTINGS();
    big["jvm_args"] = std::string(200'000, 'x');  // long enough to be caught mid-write
    save_settings(small, file());

    std::mt19937 rng(12345);
    for (int round = 0; round < 8; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                // The loop only ends by the kill. If a save throws, the child leaves through _exit
                // and never runs the copied test framework's remaining code or exit handlers.
                for (int i = 0;; ++i) save_settings(i % 2 ? big : small, file());
            } catch (...) {}
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 40));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        auto text = read_file(file());
        // The file must still exist after the kill, before its content is checked.
        ASSERT_TRUE(text) << "round " << round;
        Json parsed = Json::parse(*text, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << "round " << round << ": " << text->size() << " bytes";
        EXPECT_TRUE(*text == settings_text(small) || *text == settings_text(big)) << "round " << round;
    }
}

}  // namespace
}  // namespace novrel::config
