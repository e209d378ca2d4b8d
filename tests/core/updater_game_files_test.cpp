/*
 * Tests the updater's writers for game settings files by running them in a throwaway sandbox and
 * checking the bytes they leave on disk. Each golden case optionally seeds an input file, calls a
 * writer, and compares the result with a data file whose line breaks are turned into EOL. It then
 * backdates the file and calls the writer again, to check that a second run reports nothing and
 * leaves the file untouched. Other tests cover foreign line breaks, how the shader pack is chosen,
 * how numbers are clamped, and which filesystem errors are swallowed or let out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "common/text.h"
#include "support/sandbox.h"
#include "updater/game_files.h"

namespace novrel::updater {
namespace {

using test::SandboxTest;

// Golden files are stored with bare LF line breaks, and every '\n' is replaced by EOL so they
// match what the writers produce; if EOL is "\r\n", then "a\nb" becomes "a\r\nb". A missing data
// file reads as an empty string, so the emptiness check turns a wrong name into a failure instead
// of a silent match.
std::string golden(const std::string& name) {
    std::ifstream in(fs::path(NOVREL_TEST_DATA_DIR) / "updater" / name, std::ios::binary);
    std::string lf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(lf.empty()) << name;
    std::string out;
    for (char c : lf) {
        if (c == '\n')
            out += EOL;
        else
            out += c;
    }
    return out;
}

// Reads a data file byte for byte, without changing its line breaks, so inputs reach the writer
// exactly as stored; a missing file gives an empty string and no failure.
std::string raw(const std::string& name) {
    std::ifstream in(fs::path(NOVREL_TEST_DATA_DIR) / "updater" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Besides two named packs, the list holds a bare string and an empty object, so every writer fed
// this list meets entries that carry no name.
const Json PACKS =
    Json::array({{{"name", "Complementary_r5.zip"}}, {{"name", "MakeUp-Ultra.zip"}}, "junk", Json::object()});

// One row of the golden table: what to seed, which writer to call, and what the file must contain
// afterwards.
struct GoldenCase {
    std::string what;
    std::string file;   // relative to the game directory
    std::string input;  // data file copied in first, "" for none
    // Answers the file it wrote, nothing when it left it alone.
    std::function<std::optional<fs::path>(const config::Paths&)> apply;
    std::string expected;  // data file, "" when the file must stay absent
};

class GameFilesTest : public SandboxTest {};

TEST_F(GameFilesTest, GoldenFilesAndNoRewriteWhenUnchanged) {
    // The arguments exercise input cleanup as well as placement: " 2000 " must be trimmed and
    // clamped, "64" and "300" are out of range, and "auto" with "" means there is nothing to
    // write, so no file appears.
    const std::vector<GoldenCase> cases = {
        {"oculus created from nothing", "config/oculus.properties", "",
         [](const config::Paths& p) { return apply_graphics(p, "balanced", PACKS, "", true); }, "oculus_missing.out"},
        {"oculus owned lines rewritten in place, explicit pack wins", "config/oculus.properties", "oculus_patch.in",
         [](const config::Paths& p) { return apply_graphics(p, "perf", PACKS, "Complementary_r5.zip", true); },
         "oculus_patch.out"},
        {"oculus keys appended after unowned lines", "config/oculus.properties", "oculus_append.in",
         [](const config::Paths& p) { return apply_graphics(p, "ultra", PACKS, "", false); }, "oculus_append.out"},
        {"toml: first matching line only, indentation kept, clamped", "config/DistantHorizons.toml", "dh.in",
         [](const config::Paths& p) { return apply_dh(p, " 2000 "); }, "dh.out"},
        {"toml never created", "config/DistantHorizons.toml", "",
         [](const config::Paths& p) { return apply_dh(p, "64"); }, ""},
        {"options: every owned line, clamped; others untouched", "options.txt", "options.in",
         [](const config::Paths& p) { return apply_options(p, "64", "300"); }, "options.out"},
        {"options created with owned lines only", "options.txt", "",
         [](const config::Paths& p) { return apply_options(p, "1", "5"); }, "options_missing.out"},
        {"options not created when both are auto", "options.txt", "",
         [](const config::Paths& p) { return apply_options(p, "auto", ""); }, ""},
        {"skin loader created", "CustomSkinLoader/CustomSkinLoader.json", "",
         [](const config::Paths& p) { return csl_config(p, "https://site.example"); }, "csl_missing.out"},
        {"skin loader: fresh entry first, other keys kept in place", "CustomSkinLoader/CustomSkinLoader.json",
         "csl_patch.in", [](const config::Paths& p) { return csl_config(p, "https://site.example"); }, "csl_patch.out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Sandbox for each case, rather than the fixture's, so files written by one case
        // never become input for the next.
        test::Sandbox box;
        auto paths = config::Paths::under(box.root());
        const fs::path file = paths.minecraft_dir / c.file;
        // Sandbox paths are relative to its root, and the writer reaches the same file through
        // paths.minecraft_dir.
        if (!c.input.empty()) box.write("minecraft/" + c.file, raw(c.input));
        const auto wrote = c.apply(paths);
        // When no output is expected, the file must not exist and the writer must answer nullopt.
        if (c.expected.empty()) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(wrote, std::nullopt);
            continue;
        }
        EXPECT_EQ(wrote, file);
        EXPECT_EQ(box.read("minecraft/" + c.file), golden(c.expected));
        // A second run finds nothing to change and leaves the file alone.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(file, old);
        EXPECT_EQ(c.apply(paths), std::nullopt);
        EXPECT_EQ(fs::last_write_time(file), old);
        EXPECT_EQ(box.read("minecraft/" + c.file), golden(c.expected));
    }
}

// The file mixes CRLF and a lone CR, and already holds the requested values. The writer must
// compare values without regard to the line break style and leave the file alone, which the
// unchanged timestamp proves.
TEST_F(GameFilesTest, ForeignLineBreaksWithRightValuesAreNotRewritten) {
    auto paths = config::Paths::under(sandbox.root());
    auto file = sandbox.write("minecraft/options.txt", "renderDistance:8\r\nmaxFps:60\rother:1\r\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(file, old);
    apply_options(paths, "8", "60");
    EXPECT_EQ(fs::last_write_time(file), old);
}

// In each row, a disabled flag or the choice "none" gives no pack, and an explicit choice that
// exists wins. A choice that is missing falls back to the quality's default. Per the rows below,
// "ultra" takes the first Complementary pack, "balanced" prefers MAKEUP before that, and "perf" or
// an unknown quality has no default.
TEST_F(GameFilesTest, PackChoice) {
    const Json ultra_packs = Json::array({{{"name", "MAKEUP.zip"}},
                                          {{"name", "BSL.zip"}},
                                          {{"name", "ComplementaryShaders.zip"}},
                                          {{"name", "complementary-2.zip"}}});
    const Json no_makeup = Json::array({{{"name", "ComplementaryUnbound.zip"}}, {{"name", "Complementary.zip"}}});
    struct Case {
        std::string quality;
        Json packs;
        std::string choice;
        bool enabled;
        std::string pack;
    };
    const std::vector<Case> cases = {
        {"ultra", ultra_packs, "BSL.zip", false, ""},
        {"ultra", ultra_packs, "none", true, ""},
        {"perf", ultra_packs, "BSL.zip", true, "BSL.zip"},
        {"perf", ultra_packs, "", true, ""},
        {"ultra", ultra_packs, "", true, "ComplementaryShaders.zip"},
        {"ultra", ultra_packs, "Missing.zip", true, "ComplementaryShaders.zip"},
        {"ultra", no_makeup, "", true, "ComplementaryUnbound.zip"},
        {"balanced", ultra_packs, "", true, "MAKEUP.zip"},
        {"balanced", no_makeup, "", true, "ComplementaryUnbound.zip"},
        {"balanced", Json::array({{{"name", "BSL.zip"}}}), "", true, ""},
        {"weird", ultra_packs, "", true, ""},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        auto paths = config::Paths::under(box.root());
        apply_graphics(paths, c.quality, c.packs, c.choice, c.enabled);
        // The file always has three lines: the header, enableShaders set to true only when a pack
        // was chosen, and shaderPack even when it is empty.
        const std::string expect = std::string("#Généré par le launcher NOVREL") + std::string(EOL) +
                                   "enableShaders=" + (c.pack.empty() ? "false" : "true") + std::string(EOL) +
                                   "shaderPack=" + c.pack + std::string(EOL);
        EXPECT_EQ(box.read("minecraft/config/oculus.properties"), expect) << c.quality << " " << c.choice;
    }
}

// Per the rows, render distance is held to 2..32 and maxFps to 10..260. "auto", "" and "x" leave
// their line out entirely, "-3" clamps to 2, and "+144" is read as 144.
TEST_F(GameFilesTest, NumbersOutsideTheRangesAreClamped) {
    struct Case {
        std::string render, fps;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"1", "auto", "renderDistance:2\n"}, {"64", "", "renderDistance:32\n"},
        {"auto", "5", "maxFps:10\n"},        {"", "300", "maxFps:260\n"},
        {"x", "260", "maxFps:260\n"},        {"-3", "+144", "renderDistance:2\nmaxFps:144\n"},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        apply_options(config::Paths::under(box.root()), c.render, c.fps);
        std::string expected;
        // The expected text uses '\n', which is turned into EOL as golden() does.
        for (char ch : c.expected) expected += ch == '\n' ? std::string(EOL) : std::string(1, ch);
        EXPECT_EQ(box.read("minecraft/options.txt"), expected) << c.render << " " << c.fps;
    }
    // The rows show the DH radius pulled up from 8 to 16, and a value too large for any integer
    // type pulled down to 512 rather than rejected.
    for (auto [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"8", "16"}, {"99999999999999999999999", "512"}}) {
        test::Sandbox box;
        // The file is seeded first because apply_dh never creates it.
        box.write("minecraft/config/DistantHorizons.toml", "lodChunkRenderDistanceRadius = 1\n");
        apply_dh(config::Paths::under(box.root()), in);
        EXPECT_EQ(box.read("minecraft/config/DistantHorizons.toml"),
                  "lodChunkRenderDistanceRadius = " + out + std::string(EOL));
    }
}

// Folders placed where the files belong make both the read and the write fail. Those two writers
// must log the failure and return normally.
TEST_F(GameFilesTest, UnwritableFilesAreLoggedNotThrown) {
    auto paths = config::Paths::under(sandbox.root());
    // A folder where the file should be: reads fail, the write fails.
    fs::create_directories(paths.minecraft_dir / "options.txt");
    fs::create_directories(paths.minecraft_dir / "config" / "oculus.properties");
    EXPECT_NO_THROW(apply_options(paths, "8", "60"));
    EXPECT_NO_THROW(apply_graphics(paths, "ultra", PACKS, "", true));
    // The folder itself cannot be made: the error leaves the writer.
    test::Sandbox box;
    // A plain file sits where the CustomSkinLoader folder must be created, so creating the folder
    // fails and csl_config lets the fs::filesystem_error escape.
    box.write("minecraft/CustomSkinLoader", "a file");
    EXPECT_THROW(csl_config(config::Paths::under(box.root()), "https://x"), fs::filesystem_error);
}

}  // namespace
}  // namespace novrel::updater
