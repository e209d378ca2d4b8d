/*
 * Drives the modpack updater against one development site shared by the suite, which serves a
 * generated modpack and injects faults per path: cut or stalled bodies, wrong bytes, chosen
 * statuses or bodies. Each test starts with faults cleared, a freshly fetched manifest, a manual
 * clock whose recorded sleeps show the retry waits, and a handler that keeps warning messages for
 * counting. Tests call either sync_modpack, which downloads every list and then writes the marker,
 * configs and hash cache, or the lower _download, download_shaderpacks and fetch_manifest. They
 * judge the files on disk by their SHA-1 against the manifest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/fsync.h"
#include "common/text.h"
#include "log/log.h"
#include "support/devsite.h"
#include "support/sandbox.h"
#include "support/suite_guard.h"
#include "updater/sync_run.h"
#include "updater/sync_run_internal.h"

namespace novrel::updater {
namespace {

// Keeps the message of every record at Warning or above, from any logger; a mutex guards the list
// so emit and count may run on different threads.
class Capture : public log::Handler {
public:
    Capture() : log::Handler(log::Level::Debug) {}
    void emit(const log::Record& r) override {
        std::lock_guard lock(m);
        if (r.level >= log::Level::Warning) warnings.push_back(r.message);
    }
    // Counts messages that contain part, not occurrences: a message holding it twice adds one.
    size_t count(const std::string& part) {
        std::lock_guard lock(m);
        size_t n = 0;
        for (const auto& w : warnings) n += w.find(part) != std::string::npos;
        return n;
    }
    std::mutex m;
    std::vector<std::string> warnings;
};

// One development site for the whole suite: starting it generates the modpack.
class SyncTest : public test::SandboxTest {
protected:
    // Started inside guard.run; each SetUp first calls guard.check and returns on any fatal
    // failure before touching site, which may still be null.
    static void SetUpTestSuite() {
        guard.run([] { site = new test::DevSite(); });
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    void SetUp() override {
        guard.check();
        if (HasFatalFailure()) return;
        // Faults left by an earlier test are dropped before the manifest fetch below, which would
        // otherwise meet them.
        site->clear_faults();
        log::add_handler(capture);
        // Kept as raw JSON; typed() rebuilds a Manifest from it on each call, and mod(i) indexes
        // its mods list.
        manifest = fetch_manifest(site->api(), clock).json;
        env = SyncEnv{paths, site->origin(), &clock};
    }
    // Removed here so the shared log stops reaching this fixture's capture before it is destroyed.
    void TearDown() override { log::remove_handler(capture); }

    const Json& mod(size_t i) const { return manifest["mods"][i]; }
    Manifest typed() const { return Manifest(manifest); }
    static FileEntry file(const Json& entry) { return FileEntry::from_json(entry, Kind::Mods).value(); }
    // Strips the origin from an entry's url to give the path that faults and hit counts use; the
    // url must start with the origin.
    static std::string url_path(const Json& entry) {
        std::string url = entry["url"];
        return url.substr(site->origin().size());
    }
    // A file that is absent reads as "missing", which equals no SHA-1, so comparisons fail instead
    // of throwing.
    std::string digest_of(const fs::path& p) const { return file_digest_hex(DigestKind::Sha1, p).value_or("missing"); }

    static inline test::SuiteGuard guard;
    static inline test::DevSite* site = nullptr;
    // Records each sleep, so tests can compare the retry waits in seconds.
    ManualClock clock;
    net::Session http{clock};
    config::Paths paths = config::Paths::under(sandbox.root());
    SyncEnv env;
    Json manifest;
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

TEST_F(SyncTest, FullSyncThenNothingLeftToDo) {
    Json settings = {{"shaders", true}, {"graphics", "balanced"}, {"render_distance", "12"}, {"max_fps", "auto"}};
    std::vector<std::string> statuses;
    auto status = [&](const std::string& s) { statuses.push_back(s); };
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, Json>> calls;
    auto progress = [&](const std::string& phase, std::int64_t done, std::int64_t total, const Json& info) {
        calls.emplace_back(phase, done, total, info);
    };
    SyncReport report = sync_modpack(typed(), settings, env, status, progress);

    // Nothing is present yet, so each entry of the six lists is downloaded once, and the count
    // equals the sum of their sizes.
    size_t files = 0;
    for (const char* list : {"mods", "shaderpacks", "datapacks", "tacz", "configs", "amorces"})
        files += manifest[list].size();
    EXPECT_EQ(report.downloaded, files);
    EXPECT_EQ(report.deleted, 0);
    EXPECT_EQ(report.shaders, true);
    EXPECT_EQ(report.shaders_failed, std::vector<std::string>());
    for (const auto& e : manifest["mods"])
        EXPECT_EQ(digest_of(paths.mods_dir / e["name"].get<std::string>()), e["sha1"]);
    for (const auto& e : manifest["configs"])
        EXPECT_EQ(digest_of(paths.minecraft_dir / "config" / e["name"].get<std::string>()), e["sha1"]);
    EXPECT_EQ(sandbox.read("minecraft/xaero/.novrel_amorce_version"), "1");
    EXPECT_NE(sandbox.read("minecraft/config/oculus.properties").find("shaderPack=MakeUp-UltraFast-9.1c.zip"),
              std::string::npos);
    EXPECT_NE(sandbox.read("minecraft/CustomSkinLoader/CustomSkinLoader.json").find(site->origin() + "/csl/"),
              std::string::npos);
    // Only the render distance from settings reaches options.txt, ended with the platform's line
    // end.
    EXPECT_EQ(sandbox.read("minecraft/options.txt"), "renderDistance:12" + std::string(EOL));
    EXPECT_EQ(statuses.front(), "Vérification des fichiers du modpack…");
    EXPECT_EQ(statuses[1].rfind("Téléchargement (1/", 0), 0u);

    // Download calls count up to the total, name their file, end at total/total.
    std::int64_t total = 0;
    for (const char* list : {"mods", "shaderpacks", "datapacks", "tacz", "configs", "amorces"})
        for (const auto& e : manifest[list]) total += e["size"].get<std::int64_t>();
    // The final download call has done equal to the byte total, an eta of 0 and no file name; the
    // call before it still names one.
    auto& last = calls.back();
    EXPECT_EQ(std::get<0>(last), "download");
    EXPECT_EQ(std::get<1>(last), total);
    EXPECT_EQ(std::get<3>(last)["eta"], 0);
    EXPECT_FALSE(std::get<3>(last).contains("file"));
    auto& some = calls[calls.size() - 2];
    EXPECT_TRUE(std::get<3>(some).contains("file"));

    // Everything is in place: the next sync reads nothing and downloads nothing.
    calls.clear();
    SyncReport again = sync_modpack(typed(), settings, env, {}, progress);
    EXPECT_EQ(again.downloaded, 0);
    EXPECT_EQ(again.bytes, 0);
    // Verified covers every entry but the amorces, which a later sync does not check again.
    EXPECT_EQ(again.verified, files - manifest["amorces"].size());
    ASSERT_FALSE(calls.empty());
    // With nothing to fetch, progress still ends on one download call of 0 of 0, with zero speed
    // and eta.
    EXPECT_EQ(calls.back(), std::make_tuple(std::string("download"), std::int64_t{0}, std::int64_t{0},
                                            Json{{"speed", 0.0}, {"eta", 0}}));
}

TEST_F(SyncTest, BodyCutAtHalfResumesWithRange) {
    const Json& e = mod(1);  // just over 1 MiB
    const std::int64_t size = e["size"], half = size / 2;
    // The body is cut once after half its bytes, so the second request resumes from there.
    site->add_fault({{"path", url_path(e)}, {"cut_after", half}, {"times", 1}});
    const fs::path dest = paths.mods_dir / e["name"].get<std::string>();
    std::vector<std::int64_t> counts;
    _download(
        file(e), dest, [&](std::int64_t n) { counts.push_back(n); }, http, clock);

    EXPECT_EQ(digest_of(dest), e["sha1"]);
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    EXPECT_EQ(site->hits(url_path(e)), 2);
    // One retry, after a single 1-second wait.
    EXPECT_EQ(clock.sleeps(), std::vector<double>{1.0});
    // The second attempt counts the kept half at once, then only the rest arrives.
    std::int64_t first = 0;
    size_t i = 0;
    // Sums the first attempt's reports until they reach half; i then points at the second
    // attempt's first report.
    for (; i < counts.size() && first < half; ++i) first += counts[i];
    EXPECT_EQ(first, half);
    ASSERT_LT(i, counts.size());
    // That report is the whole kept half at once: e.g. for a 1,100,000-byte file it is 550,000, so
    // all reports sum to 1,650,000, which is size plus half.
    EXPECT_EQ(counts[i], half);
    std::int64_t sum = 0;
    for (auto c : counts) sum += c;
    EXPECT_EQ(sum, size + half);
    for (size_t k = 0; k < counts.size(); ++k)
        if (k != i) {
            // Every other report is at most 64 KiB.
            EXPECT_LE(counts[k], 64 * 1024);
        }
}

// A transfer that stops sending is cut after the stall limit (short here),
// resumed from what arrived, and the player is told.
TEST_F(SyncTest, AStalledTransferIsCutResumedAndTold) {
    const Json& e = mod(1);
    const std::int64_t size = e["size"];
    // After half the body the site stops sending for 10 s, once; the 0.5 s stall limit, passed as
    // the last argument, cuts the transfer long before that.
    site->add_fault({{"path", url_path(e)}, {"stall_after", size / 2}, {"stall_ms", 10000}, {"times", 1}});
    const fs::path dest = paths.mods_dir / e["name"].get<std::string>();
    std::vector<std::string> statuses;
    std::int64_t counted = 0;
    _download(
        file(e), dest, [&](std::int64_t n) { counted += n; }, http, clock, nullptr,
        [&](const std::string& s) { statuses.push_back(s); }, 0.5);
    EXPECT_EQ(digest_of(dest), e["sha1"]);
    // The status callback gets exactly one slow-connection notice for the stall.
    EXPECT_EQ(statuses, std::vector<std::string>{net::SLOW_CONNECTION});
    EXPECT_EQ(counted, size + size / 2);  // the kept half counted again at once, not fetched again
    EXPECT_EQ(capture->count("aucune donnée reçue pendant 0.5 s"), 1u);
}

TEST_F(SyncTest, Answer416DropsThePartialFileAndStartsOver) {
    Json e = mod(0);
    const std::int64_t real = e["size"];
    // With the expected size raised, the leftover .part, as long as the real file, looks
    // incomplete, so the resume asks for bytes past the site's end.
    e["size"] = real + 10;  // the site's file is now shorter than what we hold
    const fs::path dest = paths.mods_dir / e["name"].get<std::string>();
    sandbox.write("minecraft/mods/" + e["name"].get<std::string>() + ".part", std::string(real, 'x'));
    _download(file(e), dest, {}, http, clock);
    EXPECT_EQ(digest_of(dest), e["sha1"]);
    // The 416 costs one attempt and a 1-second wait; the .part is then dropped and the whole file
    // fetched, hence two hits.
    EXPECT_EQ(site->hits(url_path(e)), 2);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{1.0});
    EXPECT_EQ(capture->count("essai 1 échoué (HTTP 416)"), 1u);
}

TEST_F(SyncTest, WrongDigestsAreRetriedAtOnceThenRefused) {
    const Json& e = mod(2);
    const fs::path dest = paths.mods_dir / e["name"].get<std::string>();
    // Two wrong bodies, then a right one: digest mismatches are retried without any wait.
    site->add_fault({{"path", url_path(e)}, {"wrong_bytes", true}, {"times", 2}});
    _download(file(e), dest, {}, http, clock);
    EXPECT_EQ(digest_of(dest), e["sha1"]);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(capture->count("SHA-1 incorrect pour " + e["name"].get<std::string>() + ", nouvel essai"), 2u);

    fs::remove(dest);
    // Three wrong bodies use up every attempt: E-DL-02 is thrown, and neither the file nor its
    // .part stays.
    site->add_fault({{"path", url_path(e)}, {"wrong_bytes", true}, {"times", 3}});
    try {
        _download(file(e), dest, {}, http, clock);
        FAIL() << "no error";
    } catch (const UpdateError& err) {
        EXPECT_EQ(err.code(), "E-DL-02");
        EXPECT_EQ(err.message(), "Fichier corrompu après téléchargement : " + e["name"].get<std::string>());
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(SyncTest, ThreeBrokenConnectionsKeepWhatArrived) {
    const Json& e = mod(1);
    const fs::path dest = paths.mods_dir / e["name"].get<std::string>();
    // Each of the three attempts is cut after 100,000 bytes and resumes from the last, so 300,000
    // bytes are kept after the third.
    site->add_fault({{"path", url_path(e)}, {"cut_after", 100000}, {"times", 3}});
    try {
        _download(file(e), dest, {}, http, clock);
        FAIL() << "no error";
    } catch (const UpdateError& err) {
        EXPECT_EQ(err.code(), "E-DL-01");
        EXPECT_EQ(err.message(), "Téléchargement impossible : " + e["name"].get<std::string>());
        EXPECT_THROW(std::rethrow_if_nested(err), std::exception);  // the network failure is kept
    }
    // Waits of 1 then 2 seconds come between the three attempts; none follows the last.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(fs::file_size(dest.string() + ".part"), 300000u);
    // The next sync resumes from there.
    _download(file(e), dest, {}, http, clock);
    EXPECT_EQ(digest_of(dest), e["sha1"]);
}

TEST_F(SyncTest, AddressesThatAreNeverFetched) {
    struct Case {
        std::string url;
        bool sha1;
    };
    // A non-http scheme, an empty url, a bare path, and plain http without a SHA-1 are each
    // refused with E-DL-01.
    const std::vector<Case> cases = {
        {"file:///etc/passwd", true},
        {"ftp://127.0.0.1/x.jar", true},
        {"", true},
        {"/modpack/files/mods/x.jar", true},
        {site->origin() + "/modpack/files/mods/" + mod(0)["name"].get<std::string>(), false},  // plain http, unverified
    };
    for (const auto& c : cases) {
        Json e = mod(0);
        e["url"] = c.url;
        if (!c.sha1) e.erase("sha1");
        const fs::path dest = sandbox.path("out/x.jar");
        try {
            _download(file(e), dest, {}, http, clock);
            FAIL() << c.url;
        } catch (const UpdateError& err) {
            EXPECT_EQ(err.code(), "E-DL-01") << c.url;
        }
        EXPECT_FALSE(fs::exists(dest)) << c.url;
    }
    // No hit on the real file's path and no sleep: every case was refused before any request or
    // retry.
    EXPECT_EQ(site->hits(url_path(mod(0))), 0);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(SyncTest, FailedShaderPackLetsTheSyncGoOnWithoutShaders) {
    const Json& pack = manifest["shaderpacks"][1];  // the "makeup" one
    // Three 404s fail every attempt for this one pack.
    site->add_fault({{"path", url_path(pack)}, {"statuses", {404, 404, 404}}});
    std::vector<std::string> statuses;
    SyncReport report = sync_modpack(typed(), {{"shaders", true}, {"graphics", "balanced"}}, env,
                                     [&](const std::string& s) { statuses.push_back(s); });
    EXPECT_EQ(report.shaders, false);
    EXPECT_EQ(report.shaders_failed, std::vector<std::string>{pack["name"]});
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        "Shaders indisponibles (téléchargement échoué) : le jeu part sans shaders."),
              statuses.end());
    // The sync goes on, with shaders turned off in the shader config file.
    EXPECT_NE(sandbox.read("minecraft/config/oculus.properties").find("enableShaders=false"), std::string::npos);
    // Everything after the pack still arrived.
    for (const auto& e : manifest["tacz"])
        EXPECT_EQ(digest_of(paths.minecraft_dir / "tacz" / e["name"].get<std::string>()), e["sha1"]);
    EXPECT_EQ(sandbox.read("minecraft/xaero/.novrel_amorce_version"), "1");
    // One warning names the pack that could not be downloaded.
    EXPECT_EQ(capture->count("Pack de shaders " + pack["name"].get<std::string>() + " non téléchargé"), 1u);
}

TEST_F(SyncTest, FailedModStopsTheSyncBeforeMarkerAndConfigs) {
    // Every attempt at the second mod answers 404.
    site->add_fault({{"path", url_path(mod(1))}, {"statuses", {404, 404, 404}}});
    try {
        sync_modpack(typed(), {{"shaders", true}, {"render_distance", "8"}}, env);
        FAIL() << "no error";
    } catch (const UpdateError& err) {
        EXPECT_EQ(err.code(), "E-DL-01");
    }
    // The sync stops at the failing mod: mod(0) is kept, while mod(2), the shader packs, marker,
    // configs, CustomSkinLoader folder, options.txt and hash cache are all absent.
    EXPECT_EQ(digest_of(paths.mods_dir / mod(0)["name"].get<std::string>()), mod(0)["sha1"]);
    EXPECT_FALSE(fs::exists(paths.mods_dir / mod(2)["name"].get<std::string>()));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "shaderpacks"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "xaero" / ".novrel_amorce_version"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "config" / "oculus.properties"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "options.txt"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "CustomSkinLoader"));
    EXPECT_FALSE(fs::exists(paths.hash_cache_file));
}

// Files land unflushed; the cache, the marker and the config files come only
// after every landed file's flush, slow as it may be.
TEST_F(SyncTest, DownloadsReachTheDiskBeforeAnythingVouchesForThem) {
    std::mutex m;
    std::multiset<std::string> flushed;
    bool too_late = false;
    // Each flush first sleeps 10 ms, then notes whether the cache, marker or options.txt exists;
    // any of them seen before a flush sets too_late.
    env.flush = [&](const fs::path& p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool vouched = fs::exists(paths.hash_cache_file) ||
                             fs::exists(paths.minecraft_dir / "xaero" / ".novrel_amorce_version") ||
                             fs::exists(paths.minecraft_dir / "options.txt");
        flush_file(p);
        std::lock_guard lock(m);
        too_late = too_late || vouched;
        // Keyed with HashCache::key_of so the set compares with the saved cache's keys; a multiset
        // keeps repeats visible.
        flushed.insert(HashCache::key_of(p));
    };
    SyncReport report = sync_modpack(typed(), {{"shaders", true}, {"render_distance", "8"}}, env);

    EXPECT_FALSE(too_late);
    // Amorces are never read again, so they are on the disk before they land
    // and never wait in the queue; every other download goes through it once.
    std::set<std::string> amorces;
    for (const auto& e : manifest["amorces"])
        amorces.insert(HashCache::key_of(paths.minecraft_dir / e["name"].get<std::string>()));
    const Json saved = Json::parse(sandbox.read("hash_cache.json"));
    std::set<std::string> queued;
    for (const auto& [key, value] : saved.items())
        if (!amorces.count(key)) queued.insert(key);
    // The flushed keys are exactly the cache's non-amorce keys.
    EXPECT_EQ(std::set<std::string>(flushed.begin(), flushed.end()), queued);
    // The multiset's size shows that each was flushed once: e.g. 40 downloads with 3 amorces give
    // 37 flushes.
    EXPECT_EQ(flushed.size(), static_cast<size_t>(report.downloaded) - amorces.size());
}

// A landed file that cannot be flushed is never vouched for: a mod stops the
// sync before the marker and configs, a shader pack only turns shaders off.
TEST_F(SyncTest, AFileThatCannotBeFlushedFailsLikeAWriteError) {
    const Json& pack = manifest["shaderpacks"][1];
    const fs::path mod_dest = paths.mods_dir / mod(1)["name"].get<std::string>();
    const fs::path pack_dest = paths.minecraft_dir / "shaderpacks" / pack["name"].get<std::string>();
    // Each round starts with no game folder and no cache, and makes only the chosen file's flush
    // fail with EIO.
    for (const fs::path& bad : {mod_dest, pack_dest}) {
        SCOPED_TRACE(bad.string());
        fs::remove_all(paths.minecraft_dir);
        fs::remove(paths.hash_cache_file);
        env.flush = [&](const fs::path& p) {
            if (p == bad) throw std::system_error(EIO, std::generic_category(), "fsync");
        };
        const Json settings = {{"shaders", true}, {"graphics", "balanced"}};
        if (bad == mod_dest) {
            // The mod's flush error leaves sync_modpack as a system_error, before the cache,
            // marker and options.txt are written.
            EXPECT_THROW(sync_modpack(typed(), settings, env), std::system_error);
            EXPECT_FALSE(fs::exists(paths.hash_cache_file));
            EXPECT_FALSE(fs::exists(paths.minecraft_dir / "xaero" / ".novrel_amorce_version"));
            EXPECT_FALSE(fs::exists(paths.minecraft_dir / "options.txt"));
            continue;
        }
        // A failed pack flush does not stop the sync; it turns shaders off, like a failed
        // download.
        SyncReport report = sync_modpack(typed(), settings, env);
        EXPECT_EQ(report.shaders, false);
        EXPECT_EQ(report.shaders_failed, std::vector<std::string>{pack["name"]});
        EXPECT_NE(sandbox.read("minecraft/config/oculus.properties").find("enableShaders=false"), std::string::npos);
        HashCache saved(paths.hash_cache_file);
        // The pack is left out of the cache, while the mod is in it.
        EXPECT_EQ(saved.find(pack_dest), nullptr);
        EXPECT_NE(saved.find(mod_dest), nullptr);
        EXPECT_EQ(capture->count("Pack de shaders " + pack["name"].get<std::string>() + " non téléchargé"), 1u);
    }
}

// A distributed config lands, its digest goes to the cache, then the writers
// patch it to the same size within the same second: the cache must not keep
// vouching for the modpack's copy, or choosing a value again never brings it
// back.
TEST_F(SyncTest, AConfigTheWritersPatchIsNoLongerVouchedForByItsOldDigest) {
    const std::string shipped = "[client]\n\tlodChunkRenderDistanceRadius = 128\n";
    const fs::path served = site->data_dir() / "modpack" / "configs" / "DistantHorizons.toml";
    write_file_atomic(served, shipped);
    const Manifest pack(Json{{"mods", Json::array()},
                             {"configs",
                              {{{"name", "DistantHorizons.toml"},
                                {"url", site->origin() + "/modpack/files/configs/DistantHorizons.toml"},
                                {"sha1", sha1_hex(shipped)},
                                {"size", shipped.size()}}}}});
    const fs::path dest = paths.minecraft_dir / "config" / "DistantHorizons.toml";
    const Json settings = {{"dh_distance", "256"}};

    // The patch comes within the same second as the landing: the file keeps
    // the size and the whole-second time the cache saw.
    std::optional<fs::file_time_type> landed;
    // The download call without a file ends the downloads; the config's write time at that point
    // is kept, before the writers patch it.
    auto at_landing = [&](const std::string& phase, std::int64_t, std::int64_t, const Json& info) {
        if (phase == "download" && !info.contains("file")) landed = fs::last_write_time(dest);
    };
    EXPECT_EQ(sync_modpack(pack, settings, env, {}, at_landing).downloaded, 1);
    ASSERT_TRUE(landed);
    const std::string patched = sandbox.read("minecraft/config/DistantHorizons.toml");
    ASSERT_EQ(patched, "[client]\n\tlodChunkRenderDistanceRadius = 256\n");
    // Setting the landing time back gives the patched file the size and time the cache saw, since
    // 128 and 256 have the same length.
    fs::last_write_time(dest, *landed);

    // The cache gives the patched digest for the file, not the shipped one.
    EXPECT_EQ(HashCache(paths.hash_cache_file).sha1(dest), sha1_hex(patched));
    // So the next sync brings the modpack's copy back, then patches it again.
    EXPECT_EQ(sync_modpack(pack, settings, env).downloaded, 1);
    // The modpack's copy came back and was patched again to the same text.
    EXPECT_EQ(sandbox.read("minecraft/config/DistantHorizons.toml"), patched);
    // Removed because the site and its data folder serve the whole suite.
    fs::remove(served);
}

TEST_F(SyncTest, ShaderDownloadTouchesNothingElse) {
    sandbox.write("minecraft/mods/stale.jar", "s");
    sandbox.write("minecraft/shaderpacks/old.zip", "o");
    // Only shader packs are handled: old.zip is deleted from their folder, while the stale mod,
    // the marker folder and the config folder are left alone.
    ShaderReport report = download_shaderpacks(typed(), env);
    EXPECT_EQ(report.downloaded, manifest["shaderpacks"].size());
    EXPECT_EQ(report.deleted, 1);
    EXPECT_EQ(report.failed, std::vector<std::string>());
    EXPECT_TRUE(fs::exists(paths.mods_dir / "stale.jar"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "xaero"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "config"));
}

TEST_F(SyncTest, ManifestFetchErrors) {
    const std::string path = "/api/launcher/manifest";
    struct Case {
        Json fault;
        std::string code;
        int hits;
    };
    // A 404 or a 500 gives E-MAN-01. A body that is not JSON, not an object, nested 100,000 deep,
    // empty, without mods, or with two names equal but for case gives E-MAN-02.
    const std::vector<Case> cases = {
        {{{"path", path}, {"statuses", {404}}}, "E-MAN-01", 1},
        {{{"path", path}, {"statuses", {500}}}, "E-MAN-01", 1},
        {{{"path", path}, {"statuses", {200}}, {"body", "pas du JSON"}}, "E-MAN-02", 1},
        {{{"path", path}, {"statuses", {200}}, {"body", "[1, 2]"}}, "E-MAN-02", 1},
        {{{"path", path},
          {"statuses", {200}},
          {"body", R"({"mods": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}},
         "E-MAN-02",
         1},
        {{{"path", path}, {"statuses", {200}}, {"body", ""}}, "E-MAN-02", 1},
        {{{"path", path}, {"statuses", {200}}, {"body", "{\"shaderpacks\": []}"}}, "E-MAN-02", 1},
        // One file on Windows and macOS.
        {{{"path", path}, {"statuses", {200}}, {"body", R"({"mods": [{"name": "A.jar"}, {"name": "a.jar"}]})"}},
         "E-MAN-02",
         1},
    };
    for (const auto& c : cases) {
        site->clear_faults();
        site->add_fault(c.fault);
        try {
            fetch_manifest(site->api(), clock);
            ADD_FAILURE() << c.fault.dump();
        } catch (const UpdateError& err) {
            EXPECT_EQ(err.code(), c.code) << c.fault.dump();
        }
        // One request each and no sleep: neither a 500 nor a bad body is retried.
        EXPECT_EQ(site->hits(path), c.hits) << c.fault.dump();
    }
    site->clear_faults();
    // A null mods list is accepted and reads as an empty list.
    site->add_fault({{"path", path}, {"statuses", {200}}, {"body", "{\"mods\": null}"}});
    const Manifest nulls = fetch_manifest(site->api(), clock);
    EXPECT_TRUE(nulls.json["mods"].is_null());
    EXPECT_TRUE(nulls.list(Kind::Mods).empty());
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ManifestFetch, UnreachableSiteGetsTwoAttempts) {
    ManualClock clock;
    // A port that was just free: nothing listens there.
    int port;
    {
        // A DevSite is started only to take a port, and its destruction at the block's end frees
        // it.
        test::DevSite probe;
        port = probe.port();
    }
    try {
        fetch_manifest("http://127.0.0.1:" + std::to_string(port) + "/api", clock);
        FAIL() << "no error";
    } catch (const UpdateError& err) {
        EXPECT_EQ(err.code(), "E-MAN-01");
        EXPECT_EQ(err.message(), "Liste des mods injoignable. Vérifie ta connexion.");
    }
    // An unreachable site gets one retry after a 0.8 s wait, then E-MAN-01 with its message.
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.8});
}

}  // namespace
}  // namespace novrel::updater
