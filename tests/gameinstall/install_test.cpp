/*
 * Tests install_version end to end against an in-memory vendor. SetUp builds a version "t1" and
 * serves its metadata and files from FakeVendor. It points the Context at a sandbox game folder.
 * It wraps the fetcher so that each fetch and each status, max and progress callback land in one
 * ordered log, which the tests then read. content_fetches drains the vendor's record, so each test
 * can compare what one install fetched against what the next one fetched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "fake_vendor.h"
#include "gameinstall/gameinstall.h"
#include "support/sandbox.h"

namespace {

using novrel::Json;
namespace fs = std::filesystem;

// Base of every URL the vendor serves. The manifest, assets and libraries all sit under it.
const char* const V = "https://v.example";

// A small version with every kind of file: client jar, plain and OS-only
// libraries, a legacy native archive, a logging file and assets (two names
// sharing one object).
class InstallTest : public novrel::test::SandboxTest {
protected:
    gitest::FakeVendor vendor;
    gameinstall::Context ctx;
    // Both the callbacks and the fetch wrapper push to this log. Fetches can run on several
    // threads once concurrency is raised, which is why every push takes log_m.
    std::vector<std::string> log;  // callbacks, in order
    std::mutex log_m;

    void SetUp() override {
        // "a/one.txt" and "a/same.txt" share the hash of "one". Four names therefore map to only
        // three distinct objects.
        Json assets = {{"objects",
                        {{"a/one.txt", {{"hash", novrel::sha1_hex("one")}, {"size", 3}}},
                         {"a/same.txt", {{"hash", novrel::sha1_hex("one")}, {"size", 3}}},
                         {"b/two.ogg", {{"hash", novrel::sha1_hex("two!")}, {"size", 4}}},
                         {"c/three.png", {{"hash", novrel::sha1_hex("three")}, {"size", 5}}}}}};
        for (const char* s : {"one", "two!", "three"}) {
            std::string h = novrel::sha1_hex(s);
            // Object URLs follow assets_url/first two hex digits/full hash. This is the same
            // layout as ctx.hosts.assets_url set below, so the installer finds exactly these
            // entries.
            vendor.add(std::string(V) + "/assets/" + h.substr(0, 2) + "/" + h, s);
        }
        Json index = vendor.add(std::string(V) + "/idx/7.json", assets.dump());
        // The id "7" names the local index file. VerifyRefetchesOnlyWrongFiles reads and edits it
        // at assets/indexes/7.json.
        index["id"] = "7";
        std::string native_zip =
            gitest::make_zip(sandbox.path("n.zip"),
                             {{"META-INF/MANIFEST.MF", "m"}, {"liblegacy.so", "elf"}, {"sub/", ""}, {"sub/x.so", "x"}});
        Json version = {
            {"id", "t1"},
            {"type", "release"},
            {"assetIndex", index},
            {"downloads", {{"client", vendor.add(std::string(V) + "/client.jar", "CLIENT")}}},
            {"logging",
             {{"client",
               {{"argument", "-Dlog4j.configurationFile=${path}"},
                {"file",
                 [&] {
                     Json f = vendor.add(std::string(V) + "/log.xml", "<xml/>");
                     // The id becomes the file name under assets/log_configs, as the first test
                     // checks.
                     f["id"] = "client-1.12.xml";
                     return f;
                 }()}}}}},
            {"libraries",
             Json::array({lib("g:plain:1", "PLAIN"), lib("g:other:2", "OTHER"),
                          lib("g:winonly:1", "WIN", R"([{"action":"allow","os":{"name":"windows"}}])"), [&] {
                              Json l = {{"name", "g:legacy:1"},
                                        {"natives", {{"linux", "natives-linux"}}},
                                        {"extract", {{"exclude", {"META-INF/"}}}}};
                              Json a = vendor.add(std::string(V) + "/lib/legacy-natives-linux.jar", native_zip);
                              // The classifier entry carries its own path, so the native jar's
                              // place under libraries comes from here rather than from a Maven
                              // coordinate.
                              a["path"] = "g/legacy/1/legacy-1-natives-linux.jar";
                              l["downloads"] = {{"classifiers", {{"natives-linux", a}}}};
                              return l;
                          }()})}};
        // The sha1 of the served version JSON goes into the manifest entry, so the downloaded
        // version file can be checked against it.
        Json vref = vendor.add(std::string(V) + "/t1.json", version.dump());
        Json manifest = {
            {"latest", {{"release", "t1"}}},
            {"versions", {{{"id", "t1"}, {"type", "release"}, {"url", vref["url"]}, {"sha1", vref["sha1"]}}}}};
        vendor.add(std::string(V) + "/manifest.json", manifest.dump());

        ctx.game_dir = sandbox.path("game");
        // The vendor's fetcher is captured by value and the URL is logged before delegating. A
        // fetch that throws still shows in the log, in order relative to the callbacks.
        ctx.fetch = [this, f = vendor.fetcher()](const gameinstall::FetchRequest& r) {
            {
                std::lock_guard lk(log_m);
                log.push_back("fetch " + r.url);
            }
            f(r);
        };
        ctx.hosts.version_manifest_url = std::string(V) + "/manifest.json";
        ctx.hosts.assets_url = std::string(V) + "/assets";
        ctx.env.os_name = "linux";
        ctx.env.arch = "x86_64";
        // The "status ", "max " and "progress " prefixes are what ProgressIsOneHonestCount parses.
        ctx.callbacks.setStatus = [this](const std::string& s) { record("status " + s); };
        ctx.callbacks.setMax = [this](std::int64_t v) { record("max " + std::to_string(v)); };
        ctx.callbacks.setProgress = [this](std::int64_t v) { record("progress " + std::to_string(v)); };
    }

    void record(std::string s) {
        std::lock_guard lk(log_m);
        log.push_back(std::move(s));
    }

    Json lib(const std::string& name, const std::string& bytes, const char* rules = nullptr) {
        // The artifact path is the Maven path, and the URL is that path under V/lib/. For example,
        // "g:plain:1" gives g/plain/1/plain-1.jar, the file the first test reads.
        std::string path = gameinstall::maven_path(name);
        Json a = vendor.add(std::string(V) + "/lib/" + path, bytes);
        a["path"] = path;
        Json l = {{"name", name}, {"downloads", {{"artifact", a}}}};
        if (rules) l["rules"] = Json::parse(rules);
        return l;
    }

    // URLs of the content files fetched (the manifest is always fetched fresh).
    std::vector<std::string> content_fetches() {
        std::vector<std::string> out;
        // take_fetched empties the vendor's record, so each call reports only the fetches since
        // the previous one. Sorting removes the order that parallel fetches would otherwise add.
        for (auto& u : vendor.take_fetched())
            if (u.find("/manifest.json") == std::string::npos) out.push_back(u);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(InstallTest, InstallsEverythingThenFetchesNothing) {
    gameinstall::install_version("t1", ctx);
    const fs::path g = ctx.game_dir;
    EXPECT_EQ(sandbox.read("game/versions/t1/t1.jar"), "CLIENT");
    EXPECT_EQ(sandbox.read("game/libraries/g/plain/1/plain-1.jar"), "PLAIN");
    EXPECT_FALSE(fs::exists(g / "libraries/g/winonly"));
    EXPECT_EQ(sandbox.read("game/assets/log_configs/client-1.12.xml"), "<xml/>");
    EXPECT_EQ(
        sandbox.read("game/assets/objects/" + novrel::sha1_hex("two!").substr(0, 2) + "/" + novrel::sha1_hex("two!")),
        "two!");
    // Legacy natives: unpacked without the excluded META-INF/.
    EXPECT_EQ(sandbox.read("game/versions/t1/natives/liblegacy.so"), "elf");
    EXPECT_EQ(sandbox.read("game/versions/t1/natives/sub/x.so"), "x");
    EXPECT_FALSE(fs::exists(g / "versions/t1/natives/META-INF"));
    // 1 version JSON + 1 index + 4 (client jar, plain, other, legacy natives) + 1 logging file + 3
    // objects = 10. The windows-only library is skipped, and the shared hash is fetched once.
    EXPECT_EQ(content_fetches().size(), 1u + 1 + 4 + 1 + 3);  // json, index, jar + 2 libs + native, log, 3 objects
    EXPECT_EQ(log.back(), "status Installation complete");

    auto installed = gameinstall::installed_versions(g);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].id, "t1");

    // Everything is already on disk, so a second install must fetch no content. The manifest is
    // left out by content_fetches.
    gameinstall::install_version("t1", ctx);
    EXPECT_TRUE(content_fetches().empty());
}

TEST_F(InstallTest, VerifyRefetchesOnlyWrongFiles) {
    gameinstall::install_version("t1", ctx);
    // Drains the first install's fetches so that only the repair install's fetches are compared.
    vendor.take_fetched();
    // Same five bytes as "OTHER". Only a hash check, not a size check, can notice the change.
    sandbox.write("game/libraries/g/other/2/other-2.jar", "OTHEX");  // same size, other bytes
    const std::string h = novrel::sha1_hex("three");
    fs::remove(ctx.game_dir / "assets/objects" / h.substr(0, 2) / h);
    // An index still valid but naming another object: the objects must come
    // from the index fetched again, not from the bytes first read.
    std::string index = sandbox.read("game/assets/indexes/7.json");
    // Only the local index is changed, to name an object the vendor does not serve. Had the
    // installer used these bytes, it would have requested that object and hit the vendor's 404.
    index.replace(index.find(h), h.size(), novrel::sha1_hex("other"));
    sandbox.write("game/assets/indexes/7.json", index);
    gameinstall::install_version("t1", ctx);
    // The list is sorted, hence assets/, then idx/, then lib/. The object of "three" comes back,
    // the index is fetched again and the altered library is refetched, and nothing else is.
    EXPECT_EQ(content_fetches(), (std::vector<std::string>{std::string(V) + "/assets/" + h.substr(0, 2) + "/" + h,
                                                           std::string(V) + "/idx/7.json",
                                                           std::string(V) + "/lib/g/other/2/other-2.jar"}));
    EXPECT_EQ(sandbox.read("game/libraries/g/other/2/other-2.jar"), "OTHER");
}

TEST_F(InstallTest, UnknownVersionIsNotFound) {
    // An id absent from the manifest throws before anything is recorded as installed.
    EXPECT_THROW(gameinstall::install_version("9.9", ctx), gameinstall::VersionNotFoundError);
    EXPECT_TRUE(gameinstall::installed_versions(ctx.game_dir).empty());
}

TEST_F(InstallTest, FetchFailurePassesThroughUnchanged) {
    ctx.fetch = [f = vendor.fetcher()](const gameinstall::FetchRequest& r) {
        // Every library fetch fails with an exception type of the test's own choosing.
        // EXPECT_THROW then shows that the installer rethrows it as it is rather than wrapping it.
        if (r.url.find("/lib/") != std::string::npos) throw std::out_of_range("cut");
        f(r);
    };
    EXPECT_THROW(gameinstall::install_version("t1", ctx), std::out_of_range);
    // A failed install must not end on the completion status.
    EXPECT_NE(log.back(), "status Installation complete");
}

// The whole installation is worked out first: one maximum, announced before
// the first file is fetched; progress never goes backwards, never passes the
// maximum and ends on it.
TEST_F(InstallTest, ProgressIsOneHonestCount) {
    // Three parallel fetches make callbacks arrive from several threads, so the order checks also
    // cover concurrent progress.
    ctx.concurrency = 3;
    // The second run finds every file present. It must still announce exactly one maximum and end
    // on it.
    for (int run = 0; run < 2; ++run) {
        log.clear();
        gameinstall::install_version("t1", ctx);
        // max stays -1 until announced. last starts at 0, so the first progress value must be
        // non-negative.
        std::int64_t max = -1, last = 0;
        int maxima = 0;
        for (const auto& e : log) {
            // rfind(prefix, 0) == 0 tests "starts with".
            if (e.rfind("status ", 0) == 0) {
                EXPECT_TRUE(e.rfind("status Download ", 0) == 0 || e.rfind("status Extract ", 0) == 0 ||
                            e == "status Installation complete")
                    << e;
            } else if (e.rfind("max ", 0) == 0) {
                max = std::stoll(e.substr(4));
                ++maxima;
            } else if (e.rfind("progress ", 0) == 0) {
                ASSERT_EQ(maxima, 1) << "progress before the maximum";
                std::int64_t p = std::stoll(e.substr(9));
                EXPECT_GE(p, last);
                EXPECT_LE(p, max);
                last = p;
            } else if (e.find("/lib/") != std::string::npos || e.find("/assets/") != std::string::npos) {
                EXPECT_EQ(maxima, 1) << "fetched before the maximum: " << e;
            }
        }
        EXPECT_EQ(maxima, 1);
        // The final progress equals the maximum, so the count neither stops short nor overshoots.
        EXPECT_EQ(last, max);
        EXPECT_EQ(log.back(), "status Installation complete");
    }
}

// What a killed install left and nothing resumes goes; what a later install
// resumes stays until the game is installed.
TEST_F(InstallTest, LeftoversOfAKilledInstallAreRemoved) {
    // Each tuple gives a path under game/, whether remove_leftovers(..., false) deletes it, and
    // whether remove_leftovers(..., true) deletes it.
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        // path, gone at once, gone once installed
        {"libraries/g/a/1/a-1.jar.part-0badf00d", true, true},
        {"libraries/g/a/1/a-1.jar.part", false, true},
        {"libraries/g/a/1/a-1.jar.tmp", true, true},
        {"versions/t1/t1.json.4242.0.tmp", true, true},
        {"runtime/j/linux/j/lib/modules.raw.part", true, true},
        {"runtime/j/linux/j/lib/modules.lzma.part", false, true},
        {"assets/objects/ab/abcdef.part", false, true},
        {".loader-1.20.1-forge-47.9.99/installer.jar", true, true},
        {"libraries/g/a/1/a-1.jar", false, false},
        {"options.txt.tmp", false, false},  // not the installation's
        {"mods/x.jar.part", false, false},  // resumed by the sync
    };
    // The first pass is a start with no install yet; the second is after a completed install.
    for (bool installed : {false, true}) {
        // Every case file is rewritten at the start of each pass, so the second pass starts from
        // the full set and not from what the first pass left.
        for (const auto& c : cases) sandbox.write("game/" + std::get<0>(c), "x");
        gameinstall::remove_leftovers(ctx.game_dir, installed);
        for (const auto& [path, at_once, once_installed] : cases)
            EXPECT_EQ(fs::exists(ctx.game_dir / path), !(installed ? once_installed : at_once))
                << path << (installed ? " (installed)" : "");
    }
}

}  // namespace
