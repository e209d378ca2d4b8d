// The manifest read once into typed entries, with the tolerant rules of the
// format: a value of the wrong JSON type counts as absent, unusable names skip
// their entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/manifest.h"

namespace novrel::updater {
namespace {

// Per the rows, url is kept only when it is a string. A null or empty sha1 becomes "", and any
// other non-string sha1 becomes "invalid:" plus its JSON text, so it never equals a hex digest.
// The size must be a non-negative number that fits: 12.9 is truncated to 12, while -3, 1e30, "12"
// and null give 0. The entry is dropped when it is not an object or its name is not a string, is
// empty, or climbs out with "..".
TEST(ManifestRead, EntryFieldsOfEveryType) {
    struct Case {
        Json entry;
        bool kept;
        std::string url, sha1;
        std::int64_t size;
    };
    const Json n = {{"name", "a.jar"}};
    // Copies the minimal entry {"name": "a.jar"} and sets one extra key, so each row varies a
    // single field.
    auto with = [&](const char* key, Json value) {
        Json e = n;
        e[key] = std::move(value);
        return e;
    };
    const std::vector<Case> cases = {
        {{{"name", "a.jar"}, {"url", "https://x/a.jar"}, {"sha1", "ab12"}, {"size", 12}},
         true,
         "https://x/a.jar",
         "ab12",
         12},
        {n, true, "", "", 0},
        {with("url", 5), true, "", "", 0},
        {with("url", nullptr), true, "", "", 0},
        {with("sha1", nullptr), true, "", "", 0},
        {with("sha1", ""), true, "", "", 0},
        {with("sha1", 5), true, "", "invalid:5", 0},  // never equals a digest
        {with("sha1", Json::array()), true, "", "invalid:[]", 0},
        {with("size", -3), true, "", "", 0},
        {with("size", 12.9), true, "", "", 12},
        {with("size", 1e30), true, "", "", 0},
        {with("size", "12"), true, "", "", 0},
        {with("size", nullptr), true, "", "", 0},
        {{{"name", 5}}, false, "", "", 0},
        {{{"name", "../a.jar"}}, false, "", "", 0},
        {{{"name", ""}}, false, "", "", 0},
        {Json::object(), false, "", "", 0},
        {"a.jar", false, "", "", 0},
        {nullptr, false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        // The Kind passed in is stored unchanged, and rel is the name as a path.
        auto e = FileEntry::from_json(c.entry, Kind::Configs);
        ASSERT_EQ(e.has_value(), c.kept);
        if (!e) continue;
        EXPECT_EQ(e->kind, Kind::Configs);
        EXPECT_EQ(e->name, "a.jar");
        EXPECT_EQ(e->rel, fs::path("a.jar"));
        EXPECT_EQ(e->url, c.url);
        EXPECT_EQ(e->sha1, c.sha1);
        EXPECT_EQ(e->size, c.size);
    }
}

// Per the checks below, items in a list keep their order. Non-objects and an absolute name are
// skipped, and "sub/./a.jar" keeps its written name while rel is normalized to sub/a.jar. Null, or
// an object where a list belongs, yields an empty list, as does a missing kind such as tacz.
// amorces_version 3 becomes the text "3", forge_version is stored untrimmed, and unknown keys stay
// in json.
TEST(ManifestRead, ListsInOrderAndTheOtherFields) {
    const Manifest m(Json{{"mods", {{{"name", "b.jar"}}, "junk", {{"name", "sub/./a.jar"}}, {{"name", "/abs"}}}},
                          {"shaderpacks", nullptr},
                          {"datapacks", {{"name", "d.zip"}}},  // an object where a list belongs
                          {"configs", {{{"name", "x/y.toml"}}}},
                          {"amorces", {{{"name", "xaero/0_0.zip"}}}},
                          {"amorces_version", 3},
                          {"forge_version", " 1.20.1-47.4.14 "},
                          {"extra", true}});
    ASSERT_EQ(m.list(Kind::Mods).size(), 2u);
    EXPECT_EQ(m.list(Kind::Mods)[0].name, "b.jar");
    EXPECT_EQ(m.list(Kind::Mods)[1].name, "sub/./a.jar");
    EXPECT_EQ(m.list(Kind::Mods)[1].rel, fs::path("sub") / "a.jar");
    EXPECT_TRUE(m.list(Kind::Shaderpacks).empty());
    EXPECT_TRUE(m.list(Kind::Datapacks).empty());
    EXPECT_TRUE(m.list(Kind::Tacz).empty());
    EXPECT_EQ(m.list(Kind::Configs).at(0).kind, Kind::Configs);
    EXPECT_EQ(m.list(Kind::Amorces).at(0).rel, fs::path("xaero") / "0_0.zip");
    EXPECT_EQ(m.amorces_version, "3");
    EXPECT_EQ(m.forge_version, " 1.20.1-47.4.14 ");  // trimmed where it is chosen
    EXPECT_EQ(m.json["extra"], true);                // the document stays whole

    // Each kind is read from the key that kind_key gives it. A document that is not an object
    // yields empty lists and an empty forge_version.
    for (Kind k : KINDS) EXPECT_EQ(Manifest(Json{{std::string(kind_key(k)), {{{"name", "f"}}}}}).list(k).size(), 1u);
    const Manifest empty(Json::array());
    for (Kind k : KINDS) EXPECT_TRUE(empty.list(k).empty());
    EXPECT_EQ(empty.forge_version, "");
}

// Null, zero, an empty string, false and an array all read as "" (no version). Other numbers and
// true are written out as text, while the string "0" is kept even though the number 0 is not. A
// non-string forge_version reads as "".
TEST(ManifestRead, AmorcesVersionText) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {nullptr, ""},  {0, ""},     {0.0, ""},           {"", ""}, {3, "3"}, {"v2", "v2"}, {"0", "0"}, {2.5, "2.5"},
        {true, "true"}, {false, ""}, {Json::array(), ""},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(Manifest(Json{{"mods", nullptr}, {"amorces_version", value}}).amorces_version, text);
    }
    EXPECT_EQ(Manifest(Json{{"mods", nullptr}}).amorces_version, "");
    EXPECT_EQ(Manifest(Json{{"forge_version", 47}}).forge_version, "");
}

// Two names that Windows folds into one file are a broken manifest on every
// system; the same name in two lists, or twice alike, is not.
TEST(ManifestRead, NamesThatDifferOnlyByCaseRefuseTheManifest) {
    struct Case {
        const char* body;
        bool refused;
    };
    // Names collide when they fold to the same case, across accented Latin, Cyrillic and Greek
    // letters, inside sub-folders, and after "./" is removed. "straße" against "STRASSE" and a
    // precomposed é against e plus a combining accent are not treated as collisions. Neither is
    // the same name in two lists or written twice alike.
    const std::vector<Case> cases = {
        {R"({"mods": [{"name": "Mod.jar"}, {"name": "mod.jar"}]})", true},
        {R"({"mods": [], "configs": [{"name": "Sub/a.cfg"}, {"name": "sub/A.CFG"}]})", true},
        {R"({"mods": [{"name": "a.jar"}, {"name": "./A.jar"}]})", true},
        {R"({"mods": [{"name": "Été.jar"}, {"name": "été.jar"}]})", true},
        {R"({"mods": [{"name": "Мод.jar"}, {"name": "мод.JAR"}]})", true},
        {R"({"configs": [{"name": "ΣΟΦΊΑ/a"}, {"name": "σοφία/a"}], "mods": []})", true},
        {R"({"mods": [{"name": "straße.jar"}, {"name": "STRASSE.jar"}]})", false},
        {R"({"mods": [{"name": "é.jar"}, {"name": "e\u0301.jar"}]})", false},
        {R"({"mods": [{"name": "a.jar"}], "shaderpacks": [{"name": "A.jar"}]})", false},
        {R"({"mods": [{"name": "a.jar"}, {"name": "a.jar"}]})", false},
        {R"({"mods": [{"name": "a.jar"}, {"name": "b.jar"}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (!c.refused) {
            EXPECT_NO_THROW(parse_manifest(c.body));
            continue;
        }
        // A refusal must surface as an UpdateError with code E-MAN-02 and the user-facing message;
        // any other exception type fails the test by escaping.
        try {
            parse_manifest(c.body);
            ADD_FAILURE() << "accepted";
        } catch (const UpdateError& e) {
            EXPECT_EQ(e.code(), "E-MAN-02");
            EXPECT_EQ(e.message(), "Liste des mods illisible (réponse du site invalide).");
        }
    }
}

}  // namespace
}  // namespace novrel::updater
