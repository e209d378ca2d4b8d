// The state object and the key-binding operations through the bridge, with
// the website out of reach and a real process standing for the game.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "settings/settings.h"
#include "support/api_access.h"
#include "support/hosts.h"
#include "support/sandbox.h"

namespace novrel::webapp {

namespace {

class ApiStateTest : public test::SandboxTest {
protected:
    config::Paths paths = config::Paths::under(sandbox.path("NOVREL"));
    // The system clock and an unreachable website address mean get_state must answer without the
    // website.
    Api api{paths, system_clock(), test::hosts_at("http://127.0.0.1:1")};
};

}  // namespace

// get_state gives the website address as configured and the settings without the token, one key
// fewer than the defaults. The shaderpack list stays empty until the folder exists.
TEST_F(ApiStateTest, StateWithTheWebsiteOutOfReach) {
    ApiAccess::set_session(api, {"Zoé", "uuid", "website-token"});
    api.invoke("set_opt", {"ram_mb", 6144});
    Json state = api.invoke("get_state", nullptr);
    EXPECT_EQ(state["shaderpacks"], Json::array());  // no folder yet
    EXPECT_EQ(state["forge_short"], "47.4.13");
    EXPECT_EQ(state["installed"], false);
    EXPECT_EQ(state["website"], "http://127.0.0.1:1");
    EXPECT_EQ(state["settings"]["ram_mb"], 6144);
    EXPECT_FALSE(state["settings"].contains("token"));
    EXPECT_EQ(state["settings"].size(), config::DEFAULT_SETTINGS().size() - 1);

    for (const char* name : {"b.zip", "A.zip", "x.txt"})
        sandbox.write("NOVREL/minecraft/shaderpacks/" + std::string(name), "x");
    // The .zip files are listed sorted, and x.txt is left out.
    EXPECT_EQ(api.invoke("get_state", nullptr)["shaderpacks"], Json({"A.zip", "b.zip"}));
}

TEST_F(ApiStateTest, KeyBindingsRefusedWhileTheGameRuns) {
    fs::path options = paths.minecraft_dir / "options.txt";
    // set_keybind writes options.txt under the game folder, and get_keybinds reads it back with
    // running false.
    EXPECT_EQ(api.invoke("set_keybind", {"key.jump", "key.keyboard.space"}), Json({{"ok", true}}));
    EXPECT_EQ(api.invoke("get_keybinds", nullptr),
              Json::parse(R"({"ok": true, "keys": {"key.jump": "key.keyboard.space"}, "running": false})"));

    // A real sleep 30 process set as the game makes the running check true, so changes are refused
    // and the file is left byte for byte as it was.
    std::shared_ptr<ChildProcess> game = start_process({"sleep", "30"}, sandbox.root(), sandbox.path("game.log"));
    ApiAccess::set_proc(api, game);
    const std::string before = sandbox.read("NOVREL/minecraft/options.txt");
    const Json refused = {{"ok", false}, {"error", "Ferme le jeu avant de modifier les touches."}};
    EXPECT_EQ(api.invoke("set_keybind", {"key.jump", "key.keyboard.j"}), refused);
    EXPECT_EQ(api.invoke("reset_keybinds", nullptr), refused);
    EXPECT_EQ(api.invoke("get_keybinds", nullptr)["running"], true);
    EXPECT_EQ(sandbox.read("NOVREL/minecraft/options.txt"), before);

    game->kill();
    game->wait();
    // Once the process is killed and waited for, the reset goes through and removes the one
    // binding set earlier, while options.txt itself stays.
    EXPECT_EQ(api.invoke("reset_keybinds", nullptr), Json::parse(R"({"ok": true, "removed": 1})"));
    EXPECT_TRUE(fs::exists(options));
}

}  // namespace novrel::webapp
