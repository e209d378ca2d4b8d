// One value outside its range, sent by the page or left in the file by a
// player's editor: set_opt, the launch command and the game-file writers
// read it through the same table, so the game gets the same number.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "common/text.h"
#include "installer/command.h"
#include "settings/settings.h"
#include "support/api_access.h"
#include "support/sandbox.h"
#include "updater/sync_run.h"

namespace novrel::webapp {
namespace {

const std::string FORGE_ID = "1.20.1-forge-47.4.13";

class SettingsAgree : public test::SandboxTest {
protected:
    void SetUp() override {
        const fs::path fixtures = NOVREL_VENDOR_FIXTURES_DIR;
        for (auto [file, id] : {std::pair{"1.20.1.json", std::string("1.20.1")},
                                std::pair{"forge-1.20.1-47.4.13-version.json", FORGE_ID}}) {
            auto bytes = read_file(fixtures / file);
            ASSERT_TRUE(bytes) << "missing fixture " << (fixtures / file);
            sandbox.write("data/minecraft/versions/" + id + "/" + id + ".json", *bytes);
        }
        sandbox.write("data/minecraft/config/DistantHorizons.toml", "lodChunkRenderDistanceRadius = 128\n");
    }

    // What the game gets from `settings`: the maximum heap of the command
    // line, or the owned line of the game file the writers patch.
    std::string used(const std::string& key, const Json& settings) {
        if (key == "ram_mb") {
            installer::Setup setup;
            setup.minecraft_dir = paths.minecraft_dir;
            setup.token_dir = paths.data_dir;
            setup.env.os_name = "linux";
            setup.env.arch = "x86_64";
            auto words =
                installer::build_command(setup, installer::Player{"Alice", "0f4e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"},
                                         nullptr, config::Settings(settings))
                    .words;
            auto xmx = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.rfind("-Xmx", 0) == 0; });
            return xmx == words.end() ? "" : *xmx;
        }
        fs::remove(paths.minecraft_dir / "options.txt");
        updater::sync_modpack(updater::Manifest(Json::object()), settings,
                              updater::SyncEnv{paths, "https://site.example"});
        const std::string file = key == "dh_distance" ? "config/DistantHorizons.toml" : "options.txt";
        return std::string(trim(sandbox.read("data/minecraft/" + file)));
    }

    config::Paths paths = config::Paths::under(sandbox.path("data"));
};

TEST_F(SettingsAgree, OutOfRangeValuesEndTheSameWhoeverReadsThem) {
    struct Case {
        std::string key;
        Json value;
        Json page;  // what set_opt stores; null when it refuses
        std::string used;
    };
    const std::vector<Case> cases = {
        {"ram_mb", 1000, 2048, "-Xmx2048M"},
        {"ram_mb", "512", 2048, "-Xmx2048M"},
        {"ram_mb", 99999, 32768, "-Xmx32768M"},
        {"ram_mb", -1.5, 2048, "-Xmx2048M"},
        // The page offers a list inside the writers' ranges; a file may hold more.
        {"max_fps", "300", nullptr, "maxFps:260"},
        {"max_fps", 5, nullptr, "maxFps:10"},
        {"max_fps", 260, "260", "maxFps:260"},
        {"render_distance", "64", nullptr, "renderDistance:32"},
        {"render_distance", "24", "24", "renderDistance:24"},
        {"dh_distance", "8", nullptr, "lodChunkRenderDistanceRadius = 16"},
        {"dh_distance", 256, "256", "lodChunkRenderDistanceRadius = 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value.dump());
        fs::remove(paths.settings_file);
        Api api(paths);
        const Json answer = api.set_opt(c.key, c.value);
        if (c.page.is_null()) {
            EXPECT_EQ(answer, Json({{"ok", false}}));
        } else {
            EXPECT_EQ(answer, Json({{"ok", true}, {"value", c.page}}));
            EXPECT_EQ(used(c.key, ApiAccess::settings(api)), c.used) << "the value set_opt stored";
        }

        // The same value left in the file by hand.
        Json edited = config::DEFAULT_SETTINGS();
        edited[c.key] = c.value;
        config::save_settings(edited, paths.settings_file);
        EXPECT_EQ(used(c.key, config::load_settings(paths.settings_file)), c.used) << "the value of the file";
    }
}

}  // namespace
}  // namespace novrel::webapp
