/*
 * Checks the helpers behind the web page: cutting a Forge version down to its own number, deciding
 * which addresses may be opened, listing shader packs from the manifest or else the folder, and
 * building the state object sent to the page without the token.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/sandbox.h"
#include "ui/webapp/content.h"

namespace novrel::webapp {

TEST(Content, ForgeShort) {
    // The Minecraft prefix and an optional "forge" word before the last dash-separated part are
    // dropped; a bare version comes back unchanged.
    EXPECT_EQ(forge_short("1.20.1-47.4.13"), "47.4.13");
    EXPECT_EQ(forge_short("1.20.1-forge-47.4.14"), "47.4.14");
    EXPECT_EQ(forge_short("47.4.13"), "47.4.13");
}

TEST(Content, OnlyHttpsOrTheWebsiteIsOpened) {
    const std::string site = "http://127.0.0.1:8000";
    struct Case {
        Json address;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"https://discord.gg/novrel", true},
        {"https://", true},
        {site, true},
        {site + "/news/12", true},
        {site + "?x=1", true},
        {"http://example.org", false},
        {site + "0/evil", false},  // another port that starts with the same digits
        {site + ".evil.example", false},
        {"HTTPS://example.org", false},
        {"file:///etc/passwd", false},
        {"/home/zoe", false},
        {"javascript:alert(1)", false},
        {"", false},
        {nullptr, false},
        {42, false},
    };
    // address_text is applied to every value, non-string ones included, and each of those is
    // expected to be refused.
    for (const auto& c : cases) EXPECT_EQ(url_allowed(address_text(c.address), site), c.ok) << c.address;
}

TEST(Content, ShaderpackNamesFromTheManifestElseTheFolder) {
    test::Sandbox sandbox;
    fs::path folder = sandbox.path("shaderpacks");
    for (const char* name : {"b.zip", "A.ZIP", "a.zip", "notes.txt", "C.Zip"})
        sandbox.write(std::string("shaderpacks/") + name, "x");
    // A directory whose name ends in .zip must not be listed; only files count.
    fs::create_directories(folder / "dir.zip.d");
    // Folder fallback: only .zip names, matched in any case, in byte order, so uppercase names
    // sort first; notes.txt is left out.
    const Json on_disk = {"A.ZIP", "C.Zip", "a.zip", "b.zip"};
    // Each manifest is a callable that parses its text when called, so shaderpack_names receives a
    // loader rather than parsed JSON.
    auto manifest = [](const char* text) { return [text] { return Json::parse(text); }; };
    // A loader that throws makes shaderpack_names fall back to the folder.
    auto unreachable = []() -> Json { throw std::runtime_error("E-MAN-01"); };

    // A list holding objects keeps one entry per object: its name, or null when it has none.
    // Non-objects such as 3 are skipped.
    EXPECT_EQ(shaderpack_names(manifest(R"({"shaderpacks": [{"name": "Z.zip"}, 3, {"file": "x"}, {"name": "B.zip"}]})"),
                               folder),
              Json::parse(R"(["Z.zip", null, "B.zip"])"));
    // A list with no object at all is handled like a missing list and falls back to the folder.
    EXPECT_EQ(shaderpack_names(manifest(R"({"shaderpacks": ["x", 1]})"), folder), on_disk);
    EXPECT_EQ(shaderpack_names(manifest(R"({"shaderpacks": null})"), folder), on_disk);
    EXPECT_EQ(shaderpack_names(manifest(R"({})"), folder), on_disk);
    EXPECT_EQ(shaderpack_names(unreachable, folder), on_disk);
    // A missing folder yields an empty array rather than an error.
    EXPECT_EQ(shaderpack_names(unreachable, sandbox.path("missing")), Json::array());
}

TEST(Content, StateObjectNeverCarriesTheToken) {
    StatePieces p;
    p.settings = config::DEFAULT_SETTINGS();
    p.settings["username"] = "Zoé";
    p.settings["token"] = "SECRET";
    p.settings["ram_mb"] = 6144;
    p.settings["unknown_key"] = 1;
    p.settings.erase("max_fps");
    p.server_ip = "mc.novrel.fr";
    p.server_port = 25565;
    p.website = "https://novrel.fr";
    p.mc_version = "1.20.1";
    p.forge_version = "1.20.1-47.4.13";
    p.version = "1.5.0";
    p.tagline = "Le serveur";
    p.total_ram_mb = 16000;
    p.data_dir = "/home/zoé/.local/share/NOVREL";
    p.installed = true;
    p.shaderpacks = {"A.zip"};
    p.game_running = true;
    Json state = state_object(p);

    std::vector<std::string> keys;
    for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
    // The keys come in this fixed order, and token is not among them.
    EXPECT_EQ(keys, (std::vector<std::string>{"username", "server_ip", "server_port", "website", "mc_version",
                                              "forge_short", "version", "tagline", "total_ram_mb", "data_dir",
                                              "installed", "shaderpacks", "settings", "game_running"}));
    EXPECT_EQ(state["username"], "Zoé");
    // forge_short is derived from forge_version: "1.20.1-47.4.13" becomes "47.4.13".
    EXPECT_EQ(state["forge_short"], "47.4.13");
    EXPECT_EQ(state["data_dir"], "/home/zoé/.local/share/NOVREL");
    EXPECT_EQ(state["game_running"], true);
    // Expected: the defaults without token, plus the two changed values; unknown_key is dropped
    // and the erased max_fps returns at its default.
    Json want = config::DEFAULT_SETTINGS();
    want.erase("token");
    want["username"] = "Zoé";
    want["ram_mb"] = 6144;
    EXPECT_EQ(state["settings"], want);  // table keys only; a missing one gets its default
    // Searching the serialised text also rules out the token turning up in any nested value.
    EXPECT_EQ(dump_json(state).find("SECRET"), std::string::npos);
}

}  // namespace novrel::webapp
