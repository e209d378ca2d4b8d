/*
 * Tests the keybind helpers against a sandboxed options file: validating names and values, reading
 * bindings from key_ lines, replacing or appending one binding, removing every binding, and the
 * refusals that leave the file as it was. Each fixture case writes text through the sandbox and
 * calls a helper with the file path and a running-game flag. Helpers that write also take the
 * shared mutex. The test then compares the returned JSON and the file's new text. Expected text is
 * built with eol_text, because every rewritten line ends with the platform's EOL whatever the
 * input used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "support/sandbox.h"
#include "updater/keybinds.h"

namespace novrel::updater {

namespace {

// Appends EOL after every line, including the last, so an expected rewrite ends with a line break;
// an empty list gives an empty string.
std::string eol_text(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + std::string(EOL);
    return out;
}

class KeybindsTest : public test::SandboxTest {
protected:
    // Uses the same relative path as write and read, so the helpers under test see exactly the
    // text the test wrote.
    fs::path file = sandbox.path("minecraft/options.txt");
    // Passed to every writer; the lock test holds it from the test thread to show that a writer
    // blocks until it is released.
    std::mutex lock;

    void write(std::string_view text) { sandbox.write("minecraft/options.txt", text); }
    std::string read() { return sandbox.read("minecraft/options.txt"); }
};

}  // namespace

TEST(KeybindRules, NamesAndValues) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Names of up to 120 characters pass and 121 fail; empty names, spaces, colons and non-ASCII
    // letters are refused, while dots, hyphens, underscores and digits are accepted.
    const std::vector<Case> names = {
        {"key.jump", true},
        {"key.tacz-reload_2", true},
        {std::string(120, 'a'), true},
        {"", false},
        {"key jump", false},
        {"key:jump", false},
        {"clé", false},
        {std::string(121, 'a'), false},
    };
    for (const auto& c : names) EXPECT_EQ(valid_keybind_name(c.text), c.ok) << c.text;
    // A value starts with key.keyboard. or key.mouse. followed by a non-empty lowercase part, with
    // at most one uppercase modifier after a colon; a lowercase modifier, a second modifier, an
    // uppercase key, another device or a trailing space is refused.
    const std::vector<Case> values = {
        {"key.keyboard.space", true},    {"key.mouse.left", true},         {"key.keyboard.keypad.0", true},
        {"key.keyboard.r:SHIFT", true},  {"key.keyboard.r:CONTROL", true}, {"key.mouse.4:ALT", true},
        {"key.keyboard.r:shift", false}, {"key.keyboard.R", false},        {"key.gamepad.a", false},
        {"keyboard.space", false},       {"key.keyboard.", false},         {"key.keyboard.r:SHIFT:ALT", false},
        {"key.keyboard.space ", false},
    };
    for (const auto& c : values) EXPECT_EQ(valid_keybind_value(c.text), c.ok) << c.text;
}

TEST_F(KeybindsTest, ReadsBindingsInFirstOrderLastValueWins) {
    // Lines end in CRLF, LF or a lone CR; key_:x yields an empty name, and key_nocolon is skipped
    // for lack of a colon. key.jump appears twice: it keeps its first position but takes the later
    // value key.keyboard.j.
    write(
        "version:3465\r\nkey_key.jump:key.keyboard.space\nkey_key.attack:key.mouse.left:SHIFT\r"
        "key_:x\nkey_nocolon\nkey_key.jump:key.keyboard.j\n");
    // The running flag passed here comes back unchanged as "running" in the result.
    Json r = get_keybinds(file, true);
    // Dumps are compared so that key order counts as well as content.
    EXPECT_EQ(dump_json(r), dump_json(Json::parse(R"({"ok": true,
        "keys": {"key.jump": "key.keyboard.j", "key.attack": "key.mouse.left:SHIFT", "": "x"},
        "running": true})")));
}

TEST_F(KeybindsTest, MissingOrUnreadableFile) {
    // A missing file gives an ok:false result with a hint rather than an exception.
    EXPECT_EQ(
        get_keybinds(file, false),
        Json::parse(
            R"({"ok": false, "error": "options.txt absent : lance le jeu une première fois, les touches apparaîtront ensuite."})"));
    // Resetting a missing file succeeds with nothing removed and does not create the file.
    EXPECT_EQ(reset_keybinds(file, false, lock), Json::parse(R"({"ok": true, "removed": 0})"));
    EXPECT_FALSE(fs::exists(file));
    fs::create_directories(file);  // a folder where the file should be
    Json r = get_keybinds(file, false);
    EXPECT_EQ(r["ok"], false);
    // rfind at position 0 checks only that the message starts with this prefix; the system's
    // reason follows it.
    EXPECT_EQ(r["error"].get<std::string>().rfind("options.txt illisible : ", 0), 0u) << r;
}

TEST_F(KeybindsTest, SetReplacesInPlaceOrAppends) {
    struct Case {
        const char* name;
        std::string before;
        Json key, value;
        std::string after;
    };
    std::string name130(130, 'n');
    // Cases: a missing file and folder are created; every copy of the binding is replaced in place
    // with line ends rewritten; key.jumpy is left alone and key.jump is appended; a 130-character
    // name is cut to its first 120, and x:1 without a final newline gets an EOL before the
    // appended line.
    const std::vector<Case> cases = {
        {"no file", "", "key.jump", "key.keyboard.space", eol_text({"key_key.jump:key.keyboard.space"})},
        {"replace in place, every copy, line feeds become the platform's",
         "a:1\nkey_key.jump:key.keyboard.j\nb:2\r\nkey_key.jump:key.keyboard.k\n", "key.jump", "key.keyboard.space",
         eol_text({"a:1", "key_key.jump:key.keyboard.space", "b:2", "key_key.jump:key.keyboard.space"})},
        {"a prefix of another action is not it", "key_key.jumpy:key.keyboard.a\n", "key.jump", "key.mouse.right",
         eol_text({"key_key.jumpy:key.keyboard.a", "key_key.jump:key.mouse.right"})},
        {"name cut to 120", "x:1", name130, "key.keyboard.r:ALT",
         eol_text({"x:1", "key_" + name130.substr(0, 120) + ":key.keyboard.r:ALT"})},
    };
    for (const auto& c : cases) {
        // Removing the whole folder before each case makes the first case start with neither file
        // nor directory.
        fs::remove_all(sandbox.path("minecraft"));
        if (!c.before.empty()) write(c.before);
        EXPECT_EQ(set_keybind(file, c.key, c.value, false, lock), Json::parse(R"({"ok": true})")) << c.name;
        EXPECT_EQ(read(), c.after) << c.name;
    }
}

TEST_F(KeybindsTest, RefusalsLeaveTheFileUntouched) {
    // The CRLF endings make the byte-for-byte comparison catch any rewrite, since a rewrite would
    // change them.
    const std::string before = "key_key.jump:key.keyboard.space\r\nfov:0.5\r\n";
    struct Case {
        Json name, value;
        bool running;
        const char* error;
    };
    // A bad value, a bad name and a null name all give the same generic error; a running game is
    // refused even with valid input.
    const std::vector<Case> cases = {
        {"key.jump", "key.keyboard.r:shift", false, "Touche invalide."},
        {"key jump", "key.keyboard.r", false, "Touche invalide."},
        {nullptr, "key.keyboard.r", false, "Touche invalide."},
        {"key.jump", "key.keyboard.r", true, "Ferme le jeu avant de modifier les touches."},
    };
    write(before);
    for (const auto& c : cases) {
        EXPECT_EQ(set_keybind(file, c.name, c.value, c.running, lock), (Json{{"ok", false}, {"error", c.error}}));
        EXPECT_EQ(read(), before);
    }
    // Reset obeys the same running-game refusal and also leaves the file unchanged.
    EXPECT_EQ(reset_keybinds(file, true, lock),
              (Json{{"ok", false}, {"error", "Ferme le jeu avant de modifier les touches."}}));
    EXPECT_EQ(read(), before);
}

TEST_F(KeybindsTest, WriteFailureIsReported) {
    // A plain file at the folder's path makes the write fail, and the failure is returned in the
    // result.
    sandbox.write("minecraft", "a file where the game folder should be");
    Json r = set_keybind(file, "key.jump", "key.keyboard.space", false, lock);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"].get<std::string>().rfind("options.txt non écrit : ", 0), 0u) << r;
}

TEST_F(KeybindsTest, ResetDropsOnlyBindingLines) {
    std::string text;
    std::vector<std::string> others;
    // With i % 5 < 2, two of every five lines are bindings: 40 of 100, and the other 60 are plain
    // options kept in order.
    for (int i = 0; i < 100; ++i) {
        if (i % 5 < 2) {
            text += "key_key.action" + std::to_string(i) + ":key.keyboard.a\n";
        } else {
            others.push_back("option" + std::to_string(i) + ":" + std::to_string(i));
            text += others.back() + "\n";
        }
    }
    write(text);
    EXPECT_EQ(reset_keybinds(file, false, lock), Json::parse(R"({"ok": true, "removed": 40})"));
    // Only the option lines remain, in their original order.
    EXPECT_EQ(split_lines(read()), others);
}

TEST_F(KeybindsTest, WritersWaitForTheSharedLock) {
    write("fov:0.5\n");
    // Taken before the writer starts, so the writer must block on it.
    std::unique_lock held(lock);
    std::thread writer([&] { set_keybind(file, "key.jump", "key.keyboard.space", false, lock); });
    // The 100 ms only shows that no write happened within that time; it gives a writer that
    // skipped the lock a chance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read(), "fov:0.5\n");  // nothing written while another writer holds the file
    held.unlock();
    writer.join();
    // Once released, the blocked write lands with the platform's EOL on both lines.
    EXPECT_EQ(read(), eol_text({"fov:0.5", "key_key.jump:key.keyboard.space"}));
}

}  // namespace novrel::updater
