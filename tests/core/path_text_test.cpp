// Paths and their UTF-8 text, both ways, on names a player's folder may hold.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "common/path_text.h"
#include "support/sandbox.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;
using PathText = test::SandboxTest;

// Each name is made on disk from its text, found again by listing the folder,
// and its listed name gives the same text back.
TEST_F(PathText, NamesRoundTripThroughTheDisk) {
    const std::vector<std::string> names = {
        "mods",
        "Hélène",                    // two-byte sequence
        "Mon dossier",               // a space
        "\xF0\x9D\x84\x9E",          // U+1D11E, outside the Basic Multilingual Plane
        "Hélène \xF0\x9D\x84\x9E",   // all of them together
        "réglages été.txt",          // several accents and a dot
        "\xE6\x97\xA5\xE6\x9C\xAC",  // three-byte sequences (日本)
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const fs::path folder = sandbox.path("case");
        fs::create_directories(folder);
        const fs::path file = folder / path_from_text(name);
        std::ofstream(file) << "x";
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(path_text(path_from_text(name)), name);
        std::vector<std::string> listed;
        for (const auto& e : fs::directory_iterator(folder)) listed.push_back(path_text(e.path().filename()));
        EXPECT_EQ(listed, std::vector<std::string>{name});
        // As a JSON value the text is written as it is, not escaped.
        EXPECT_EQ(dump_json(Json(path_text(file))), "\"" + path_text(file) + "\"");
        fs::remove_all(folder);
    }
}

TEST_F(PathText, WholePathsKeepEveryComponent) {
    const std::string text = "/données/Hélène \xF0\x9D\x84\x9E/.novrel-launcher/minecraft";
    const fs::path p = path_from_text(text);
    EXPECT_EQ(path_text(p), text);
    std::vector<std::string> parts;
    for (const auto& part : p) parts.push_back(path_text(part));
    EXPECT_EQ(parts,
              (std::vector<std::string>{"/", "données", "Hélène \xF0\x9D\x84\x9E", ".novrel-launcher", "minecraft"}));
    EXPECT_EQ(path_text(p.filename()), "minecraft");
    EXPECT_EQ(path_text(p.parent_path().parent_path().filename()), "Hélène \xF0\x9D\x84\x9E");
    EXPECT_EQ(path_text(fs::path()), "");
    EXPECT_EQ(path_from_text(""), fs::path());
}

// POSIX names are bytes: a name that is not UTF-8 (Latin-1 "café" here, as
// an old archive tool may leave it) keeps its bytes both ways, so it still
// opens; only a JSON value made of it shows U+FFFD, at dump time.
TEST_F(PathText, BytesThatAreNotUtf8StayTheSameNameOnPosix) {
    const std::string latin1 = "caf\xE9";
    const fs::path file = sandbox.path("") / path_from_text(latin1);
    std::ofstream(file) << "x";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(path_text(path_from_text(latin1)), latin1);
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(sandbox.root())) listed.push_back(path_text(e.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{latin1});
    EXPECT_EQ(dump_json(Json(path_text(file.filename()))), "\"caf\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace novrel
