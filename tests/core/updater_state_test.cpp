/*
 * Tests for the updater's sync state helpers: the held manifest copy and its time window, the
 * transfer meter's speed and ETA, the local listing of mods against a manifest, and plan execution
 * when a deletion fails. The timing tests move a ManualClock by hand, so every interval is exact
 * and no test sleeps. The filesystem tests create files in a SandboxTest folder and find them
 * through config::Paths::under, the same layout the updater code uses.
 */
#include <gtest/gtest.h>

#include "common/digest.h"
#include "support/sandbox.h"
#include "updater/sync_run.h"
#include "updater/sync_run_internal.h"

namespace novrel::updater {
namespace {

using test::SandboxTest;

TEST(ManifestCopyTest, HeldForSixtySecondsAndKeptOnFailure) {
    ManualClock clock;
    int fetches = 0;
    bool fail = false;
    std::shared_ptr<const Manifest> held;
    double at = 0;
    std::mutex m;
    // Each call shares held, at and m with the earlier calls, so it sees the copy they stored; the
    // fetch counts its calls in "n", so the returned n shows how many fetches have happened.
    auto get = [&](bool fresh = false) {
        return manifest_from_copy(held, at, m, fresh, clock,
                                  [&] {
                                      if (fail)
                                          throw UpdateError("E-MAN-01",
                                                            "Liste des mods injoignable. Vérifie ta connexion.");
                                      return Manifest(Json{{"mods", Json::array()}, {"n", ++fetches}});
                                  })
            ->json["n"];
    };
    EXPECT_EQ(get(), 1);
    clock.advance(59.9);
    EXPECT_EQ(get(), 1);
    EXPECT_EQ(get(true), 2);  // fresh always fetches, and restarts the window
    clock.advance(59);
    EXPECT_EQ(get(), 2);
    // The fresh fetch was at 59.9 s. Advancing 59 s gives 118.9, still inside the window; one more
    // second is exactly 60 s after that fetch, and the copy is fetched again.
    clock.advance(1);
    EXPECT_EQ(get(), 3);
    fail = true;
    // A fresh fetch that fails passes its UpdateError on to the caller.
    EXPECT_THROW(get(true), UpdateError);
    EXPECT_EQ(get(), 3);  // the failure left the held copy alone
}

TEST(MeterTest, FirstSampleAsIsThenSmoothed) {
    ManualClock clock;
    // The transfer expects 10,000 bytes in total; the ETA is worked out from the bytes still left.
    Meter meter(10'000, clock);
    auto r = meter.add(1000);  // no time passed: no sample yet
    EXPECT_EQ(r["speed"], 0.0);
    EXPECT_TRUE(r["eta"].is_null());
    clock.advance(0.5);
    r = meter.add(0);
    // 1000 bytes over 0.5 s gives 2000 B/s, which is taken as is because it is the first sample.
    EXPECT_DOUBLE_EQ(r["speed"].get<double>(), 2000.0);
    // 10,000 − 1000 = 9000 bytes remain, and 9000 / 2000 gives 4.5 s.
    EXPECT_DOUBLE_EQ(r["eta"].get<double>(), 9000.0 / 2000.0);
    clock.advance(0.4);
    r = meter.add(3000);  // under 0.5 s since the last sample
    // Bytes added less than 0.5 s after the last sample are saved up and leave the speed alone.
    EXPECT_DOUBLE_EQ(r["speed"].get<double>(), 2000.0);
    clock.advance(0.1);
    r = meter.add(0);  // 3000 bytes in 0.5 s: 6000 B/s, smoothed
    // 0.7·2000 + 0.3·6000 gives 3200 B/s.
    EXPECT_DOUBLE_EQ(r["speed"].get<double>(), 0.7 * 2000 + 0.3 * 6000);

    Meter idle(100, clock);
    clock.advance(1);
    EXPECT_TRUE(idle.add(0)["eta"].is_null());  // speed 0
    clock.advance(1);
    EXPECT_DOUBLE_EQ(idle.add(50)["speed"].get<double>(), 50.0);  // a zero speed is replaced, not smoothed
}

TEST_F(SandboxTest, LocalStateListsModsByTheirLastComponent) {
    auto paths = config::Paths::under(sandbox.root());
    sandbox.write("minecraft/mods/good.jar", "G");
    sandbox.write("minecraft/mods/bad.jar", "old");
    sandbox.write("minecraft/mods/free.jar", "F");
    sandbox.write("minecraft/mods/deep.jar", "D");
    // The entries cover a matching digest, a stale digest, no digest, a nested name, a file not on
    // disk, a ".." name and an entry that is not an object.
    Json manifest = {{"mods",
                      {{{"name", "good.jar"}, {"sha1", sha1_hex("G")}, {"size", 1048576}},
                       {{"name", "bad.jar"}, {"sha1", sha1_hex("new")}},
                       {{"name", "free.jar"}},
                       {{"name", "sub/deep.jar"}, {"sha1", sha1_hex("D")}, {"size", 524288}},
                       {{"name", "missing.jar"}},
                       {{"name", "../x.jar"}},
                       "not an entry"}}};
    Json state = Json::array();
    for (const ModState& mod : local_state(Manifest(manifest), paths))
        state.push_back({{"name", mod.name}, {"size", mod.size}, {"installed", mod.installed}});
    Json expected = Json::array({{{"name", "good.jar"}, {"size", 1048576}, {"installed", true}},
                                 {{"name", "bad.jar"}, {"size", 0}, {"installed", false}},
                                 {{"name", "free.jar"}, {"size", 0}, {"installed", true}},
                                 {{"name", "deep.jar"}, {"size", 524288}, {"installed", true}},
                                 {{"name", "missing.jar"}, {"size", 0}, {"installed", false}}});
    // "../x.jar" and the non-object entry are dropped. "sub/deep.jar" matches mods/deep.jar by its
    // last part. Size is 0 unless the manifest gives one, and an entry without sha1 counts as
    // installed whenever its file exists.
    EXPECT_EQ(state, expected);
    EXPECT_TRUE(fs::exists(paths.hash_cache_file));  // the digests were kept
}

TEST_F(SandboxTest, DeletionsThatFailAreLoggedAndTheRestGoesOn) {
    auto paths = config::Paths::under(sandbox.root());
    // dir.jar is a directory holding a file, so it is still there after the run, while old.jar is
    // an ordinary file.
    sandbox.write("minecraft/mods/dir.jar/inside", "x");
    sandbox.write("minecraft/mods/old.jar", "o");
    Json manifest = {{"mods", Json::array()}};
    HashCache cache(paths.hash_cache_file);
    ManualClock clock;
    SyncEnv env{paths, "https://site.example", &clock};
    // An empty mod list marks both jars in the mods folder for deletion.
    Plan plan = build_plan(Manifest(manifest), cache, paths);
    ASSERT_EQ(plan.deletions.size(), 2u);
    std::vector<std::string> statuses;
    auto run = _execute_plan(plan, cache, env, [&](const std::string& s) { statuses.push_back(s); });
    // Since old.jar is gone, the leftover dir.jar did not stop the run.
    EXPECT_TRUE(fs::exists(paths.mods_dir / "dir.jar" / "inside"));
    EXPECT_FALSE(fs::exists(paths.mods_dir / "old.jar"));
    // The plan has no downloads, so no bytes are counted.
    EXPECT_EQ(run.bytes, 0);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Suppression de old.jar (retiré du modpack)"),
              statuses.end());
}

}  // namespace
}  // namespace novrel::updater
