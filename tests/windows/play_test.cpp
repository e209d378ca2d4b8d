// Play through the bridge as Windows code, against the development site on
// Linux's loopback: the game, the site's "windows-x64" runtime (the java.exe
// stand-in) and the development loader installed, its processor run by that
// stand-in, the modpack synced, then javaw.exe started with its argument
// file; it joins the site's game server and presents its one-use token.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "common/path_text.h"
#include "installer/installer.h"
#include "site_admin.h"
#include "support/api_access.h"
#include "support/capture_log.h"
#include "support/hosts.h"
#include "support/play_page.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel::webapp {
namespace {

namespace fs = std::filesystem;
using test::PageEvent;

const std::string PLAYER = "Alex";
const std::string PASSWORD = "mot de passe 7";
const std::string LOADER = "1.20.1-47.9.99";

using test::eventually;

class Play : public wintest::SandboxTest {
protected:
    // The bridge for a data folder under the sandbox.
    void open(const fs::path& data_dir) {
        paths = config::Paths::under(data_dir);
        hosts =
            test::site_hosts(wintest::site_origin(), wintest::site_admin("GET", "/_admin/status")["port"].get<int>());
        api = std::make_unique<Api>(paths, system_clock(), hosts);
        api->set_window(page.sink(), page.window());
    }
    void TearDown() override {
        if (auto game = api ? ApiAccess::proc(*api) : nullptr; game && !game->poll()) game->kill();
        api.reset();
        wintest::SandboxTest::TearDown();
    }

    std::vector<PageEvent> run(const char* op, const char* done) { return test::run_to_end(*api, page, op, done); }
    void play_joins_and_ends();
    std::string game_log() const { return read_file(paths.game_log_file).value_or(""); }
    bool token_files_left() const {
        for (const auto& e : fs::directory_iterator(paths.data_dir))
            if (e.path().filename().string().rfind("jeton-jeu-", 0) == 0) return true;
        return false;
    }

    config::Paths paths;
    config::Hosts hosts;
    test::PlayPage page;
    test::CaptureLog log;
    std::unique_ptr<Api> api;
};

// The suite's tests share one site: each counts what its own game added.
void Play::play_joins_and_ends() {
    const size_t joined = wintest::site_admin("GET", "/_admin/joins")["joined"].size();
    const size_t redeemed = wintest::site_admin("GET", "/_admin/game-tokens")["redeemed"].size();
    ASSERT_EQ(api->invoke("login", {PLAYER, PASSWORD})["ok"], true);
    const auto events = run("play", "playDone");
    ASSERT_EQ(events.back().args, Json::array({true})) << log.text();
    EXPECT_TRUE(page.named("showError").empty());
    std::vector<std::string> statuses;
    for (const auto& e : events)
        if (e.name == "setStatus") statuses.push_back(e.args[0]);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Installation de Forge " + LOADER + "…"), statuses.end());
    EXPECT_EQ(statuses.back(), "Jeu lancé. Bonne chance, survivant.");

    // The runtime is the site's Windows one; the loader's processor ran on it.
    const auto setup = installer::default_setup(paths.data_dir, paths.minecraft_dir, hosts);
    EXPECT_TRUE(installer::is_installed(setup, LOADER));
    const auto java = installer::java_runtime(setup);
    ASSERT_TRUE(java);
    EXPECT_EQ(java->filename(), L"javaw.exe");
    EXPECT_EQ(wintest::read_all(*java), wintest::read_all(wintest::program("java_stand_in")));

    ASSERT_TRUE(eventually([&] { return game_log().find("jeton accepté") != std::string::npos; })) << game_log();
    EXPECT_NE(game_log().find("connecté à 127.0.0.1:" + std::to_string(hosts.server_port) + " en tant que " + PLAYER),
              std::string::npos);
    EXPECT_NE(game_log().find("cwd " + path_text(paths.minecraft_dir)), std::string::npos) << game_log();
    const Json joins = wintest::site_admin("GET", "/_admin/joins")["joined"];
    ASSERT_EQ(joins.size(), joined + 1);
    EXPECT_EQ(joins.back(), PLAYER);
    const Json tokens = wintest::site_admin("GET", "/_admin/game-tokens")["redeemed"];
    ASSERT_EQ(tokens.size(), redeemed + 1);
    const std::string token = tokens.back()["jeton"];
    EXPECT_EQ(tokens.back()["username"], PLAYER);
    EXPECT_TRUE(token_files_left());
    EXPECT_EQ(game_log().find(token), std::string::npos);
    EXPECT_EQ(log.text().find(token), std::string::npos);

    // The running game holds its mods: a sync that must remove one stops,
    // names it and asks to close the game; the mod stays as it was.
    EXPECT_NE(game_log().find("mods ouverts : "), std::string::npos);
    Json without = updater::fetch_manifest(hosts.api_url).json;
    const std::string held_name = without["mods"][0]["name"];
    without["mods"].erase(0);
    const fs::path held = paths.mods_dir / path_from_text(held_name);
    const std::string before = wintest::read_all(held);
    try {
        updater::sync_modpack(updater::Manifest(without), Json::object(), {paths, wintest::site_origin()});
        ADD_FAILURE() << "a held mod was removed";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e.code(), "E-DISK-03");
        EXPECT_EQ(e.message(), "Le fichier " + path_text(held) +
                                   " est utilisé par un autre programme (le jeu est-il encore ouvert ?). Ferme le jeu "
                                   "puis recommence.");
    }
    EXPECT_EQ(wintest::read_all(held), before);

    // The server lets the player go: the game ends normally.
    wintest::site_admin("POST", "/_admin/joins/close");
    ASSERT_TRUE(page.wait_for("gameExited"));
    EXPECT_EQ(page.named("gameExited")[0].args, Json::array({0}));
    EXPECT_FALSE(token_files_left());
}

TEST_F(Play, FromAnEmptyFolderTheGameIsInstalledStartedAndJoinsWithItsToken) {
    open(root / L"Hélène Martin" / L"NOVREL");
    play_joins_and_ends();
}

// A long user name: the data folder takes the long-path prefix, and the
// loader's files (its processor's output among them) lie beyond 260
// characters. The runtime's javaw.exe stays within them: Windows starts no
// program beyond.
TEST_F(Play, InADataFolderBeyondMaxPath) {
    const fs::path base = root / L"Users";
    const size_t pad = 172 - path_text(base / L"Marie-Hélène " / L"NOVREL").size();
    open(with_long_path_prefix(base / (L"Marie-Hélène " + std::wstring(pad, L'x')) / L"NOVREL"));
    play_joins_and_ends();
    const fs::path patched = paths.minecraft_dir / "libraries" / "net" / "minecraftforge" / "forge" / "1.20.1-47.9.99" /
                             "forge-1.20.1-47.9.99-client.jar";
    EXPECT_TRUE(fs::is_regular_file(patched));
    EXPECT_GT(path_text(patched).size(), 260u);
}

}  // namespace
}  // namespace novrel::webapp
