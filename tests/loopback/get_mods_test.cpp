// get_mods against the development site's sample modpack.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"
#include "ui/webapp/api.h"
#include "updater/sync_run.h"
#include "updater/sync_run_internal.h"

namespace novrel::webapp {
namespace {

TEST(GetMods, ListsTheModpackWithLocalStateAndKeepsTheManifestAMinute) {
    test::DevSite site;
    test::Sandbox sandbox;
    ManualClock clock;
    // Keeps every file the Api writes inside the sandbox.
    auto paths = config::Paths::under(sandbox.root());
    Api api(paths, clock, test::hosts_at(site.origin()));

    // One mod already in place with the right content.
    const updater::Manifest manifest = updater::fetch_manifest(site.api(), clock);
    const updater::FileEntry& core = manifest.list(updater::Kind::Mods)[0];
    net::Session http(clock);
    // Puts the first mod in place directly, so get_mods reports it as installed and counts one
    // verified file.
    updater::_download(core, paths.mods_dir / core.rel, {}, http, clock);
    // Counted after the test's own manifest fetch, so the check below sees only the fetch made by
    // get_mods.
    const int fetched = site.hits("/api/launcher/manifest");

    Json answer = api.invoke("get_mods", nullptr);
    Json expected_mods = Json::array({
        {{"name", "novrel-core-1.4.2.jar"}, {"size_mb", 0.29}, {"installed", true}},
        {{"name", "oculus-mc1.20.1-1.8.0.jar"}, {"size_mb", 1.0}, {"installed", false}},
        {{"name", "xaerominimap-forge-1.20.1-24.6.1.jar"}, {"size_mb", 0.18}, {"installed", false}},
    });
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["mods"], expected_mods);
    EXPECT_EQ(answer["verified"], 1);
    // The three sizes sum to 1.47, which is expected here as 1.5.
    EXPECT_EQ(answer["total_mb"], 1.5);
    EXPECT_EQ(answer["mc"], "1.20.1");
    EXPECT_EQ(answer["forge"], "47.9.99");  // newer than the built-in one
    EXPECT_EQ(answer["shaderpacks"], Json::array({"ComplementaryReimagined_r5.4.zip", "MakeUp-UltraFast-9.1c.zip"}));
    EXPECT_EQ(site.hits("/api/launcher/manifest"), fetched + 1);

    // Within the minute the copy answers, even while the site fails.
    site.add_fault({{"path", "/api/launcher/manifest"}, {"statuses", {500}}});
    // At 59 s the kept copy still answers, so the failing site is not asked. At 60 s the copy
    // lapses, and the 500 comes back as E-MAN-01 with an empty mod list.
    clock.advance(59);
    EXPECT_EQ(api.invoke("get_mods", nullptr)["ok"], true);
    EXPECT_EQ(site.hits("/api/launcher/manifest"), fetched + 1);
    clock.advance(1);
    EXPECT_EQ(api.invoke("get_mods", nullptr), (Json{{"ok", false},
                                                     {"code", "E-MAN-01"},
                                                     {"error", "Liste des mods injoignable. Vérifie ta connexion."},
                                                     {"mods", Json::array()}}));
}

}  // namespace
}  // namespace novrel::webapp
