// Full install of 1.20.1 and the Java runtime from the development site.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/digest.h"
#include "gameinstall/gameinstall.h"
#include "net/http.h"
#include "net/http_internal.h"
#include "platform/process.h"
#include "support/devsite.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// The launcher's way of fetching: a streamed GET on one shared session with
// the retry policy, into a .part file checked by size and SHA-1, renamed
// only once good; every call through the retrying wrapper.
class Fetcher {
public:
    // Holds the clock by reference, so the clock must outlive the Fetcher. The clock is used only
    // by the retry wrapper, and the test's ManualClock records the wrapper's waits between tries.
    explicit Fetcher(novrel::Clock& clock) : clock_(clock) {}

    // Any throw from download, whether a bad status, size or SHA-1, reaches the wrapper, which
    // then tries again. Later in this test, one altered library is fetched twice after a single
    // 0.5 s wait.
    void operator()(const gameinstall::FetchRequest& r) {
        novrel::net::_download_file_with_retries(
            clock_, [this, &r](const std::string& url) { download(url, r); }, r.url);
    }
    // Returns the URLs fetched since the last call and zeroes the byte count with them. The test
    // reads bytes() before take(), because reading it afterwards would give 0.
    std::vector<std::string> take() {
        std::lock_guard lk(m_);
        bytes_ = 0;
        return std::exchange(urls_, {});
    }
    std::int64_t bytes() {
        std::lock_guard lk(m_);
        return bytes_;
    }

private:
    // Streams into destination + ".part" and renames it onto the destination only after status,
    // size and SHA-1 all pass. A failed attempt never replaces the file in place.
    void download(const std::string& url, const gameinstall::FetchRequest& r) {
        const fs::path part = r.destination.string() + ".part";
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        novrel::Digest sha1(novrel::DigestKind::Sha1);
        std::int64_t size = 0;
        novrel::net::Request req;
        req.url = url;
        req.timeout = {5, 30};
        // Each chunk feeds the file, the hash and the running size together, so the checks cover
        // exactly the bytes written without reading them back from disk.
        req.sink = [&](std::string_view chunk) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            sha1.update(chunk);
            size += static_cast<std::int64_t>(chunk.size());
        };
        // Closes the stream before removing the partial file, then throws so the wrapper retries.
        auto fail = [&](const std::string& why) {
            out.close();
            fs::remove(part);
            throw std::runtime_error(url + ": " + why);
        };
        novrel::net::Response res;
        try {
            res = session_.request(req);
        } catch (...) {
            out.close();
            fs::remove(part);
            throw;
        }
        // Closing flushes the buffered bytes before the checks and the rename.
        out.close();
        if (res.status != 200) fail("status " + std::to_string(res.status));
        // A request without an expected size or SHA-1 skips that check.
        if (r.size && size != *r.size) fail("size");
        if (r.sha1 && sha1.finish_hex() != *r.sha1) fail("SHA-1");
        fs::rename(part, r.destination);
        // Only a download that passed is recorded. Failed tries add no URL, so the list counts
        // files actually put in place.
        std::lock_guard lk(m_);
        urls_.push_back(url);
        bytes_ += size;
    }

    novrel::Clock& clock_;
    novrel::net::Session session_;
    // Guards urls_ and bytes_, which download writes and take() and bytes() read.
    std::mutex m_;
    std::vector<std::string> urls_;
    std::int64_t bytes_ = 0;
};

// Elapsed wall time as a double, for example 1.5 for 1500 ms.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class GameInstallLoopback : public novrel::test::SandboxTest {};

TEST_F(GameInstallLoopback, FullInstallThenJavaRunsThenVerifyRepairs) {
    novrel::test::DevSite site;
    novrel::ManualClock clock;
    // Shared so that the copy captured by ctx.fetch keeps the Fetcher alive as long as the
    // context.
    auto fetcher = std::make_shared<Fetcher>(clock);
    gameinstall::Context ctx;
    ctx.game_dir = sandbox.path("minecraft");
    ctx.fetch = [fetcher](const gameinstall::FetchRequest& r) { (*fetcher)(r); };
    const std::string vendor = site.origin() + "/vendor";
    ctx.hosts.version_manifest_url = vendor + "/mc/game/version_manifest_v2.json";
    ctx.hosts.java_runtime_index_url = vendor + "/v1/products/java-runtime/all.json";
    ctx.hosts.assets_url = vendor + "/assets";
    ctx.hosts.libraries_url = vendor + "/libraries";
    std::vector<std::string> statuses;
    std::int64_t max = 0, last = 0;
    ctx.callbacks.setStatus = [&](const std::string& s) { statuses.push_back(s); };
    // Each new maximum restarts the bar at 0. setProgress then checks that the value never falls
    // and never passes that maximum.
    ctx.callbacks.setMax = [&](std::int64_t v) { max = v, last = 0; };
    ctx.callbacks.setProgress = [&](std::int64_t v) {
        EXPECT_GE(v, last);
        EXPECT_LE(v, max);
        last = v;
    };

    auto t = std::chrono::steady_clock::now();
    gameinstall::install_version("1.20.1", ctx);
    const double game_s = seconds_since(t);
    // take() resets the counters, so the runtime figures below cover only the runtime install.
    const size_t game_files = fetcher->take().size();
    t = std::chrono::steady_clock::now();
    gameinstall::install_runtime("java-runtime-gamma", ctx);
    const double runtime_s = seconds_since(t);
    const std::int64_t runtime_bytes = fetcher->bytes();
    const size_t runtime_files = fetcher->take().size();
    std::printf("[ figures ] game: %zu files in %.2f s; runtime: %zu files, %.0f MB in %.2f s\n", game_files, game_s,
                runtime_files, runtime_bytes / 1e6, runtime_s);
    EXPECT_EQ(statuses.back(), "Installation complete");

    auto java = gameinstall::java_executable("java-runtime-gamma", ctx.game_dir, ctx.env);
    ASSERT_TRUE(java);
    auto run = novrel::run_program({java->string(), "-version"}, {}, 60.0);
    EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
    EXPECT_NE(run.output.find("17."), std::string::npos) << run.output;

    // 52 libraries on Linux, the client jar, the logging file, the JSON, the index.
    EXPECT_EQ(gameinstall::installed_versions(ctx.game_dir).size(), 1u);
    EXPECT_GE(game_files, 3000u);

    // A second plain install fetches nothing but the manifest.
    t = std::chrono::steady_clock::now();
    gameinstall::install_version("1.20.1", ctx);
    std::printf("[ figures ] re-verify of the complete game: %.2f s\n", seconds_since(t));
    // Every file on disk already passes its check, so only the manifest, which is always fetched,
    // is requested.
    EXPECT_EQ(fetcher->take(), std::vector<std::string>{ctx.hosts.version_manifest_url});

    // Verify repairs a corrupted library and a deleted asset object, nothing else.
    const fs::path lib = ctx.game_dir / "libraries/com/mojang/authlib/4.0.43/authlib-4.0.43.jar";
    ASSERT_TRUE(fs::exists(lib));
    { std::ofstream(lib, std::ios::binary | std::ios::app) << "corrupted"; }
    fs::path asset;
    // Takes the first regular file the iteration meets. Which one that is depends on iteration
    // order, so the assertions match on its filename.
    for (auto& e : fs::recursive_directory_iterator(ctx.game_dir / "assets/objects"))
        if (e.is_regular_file()) {
            asset = e.path();
            break;
        }
    fs::remove(asset);
    gameinstall::install_version("1.20.1", ctx);
    auto urls = fetcher->take();
    // Sorting fixes the order: after the common origin, "/vendor/assets/" < "/vendor/libraries/" <
    // "/vendor/mc/", since 'a' < 'l' < 'm'.
    std::sort(urls.begin(), urls.end());
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_NE(urls[0].find("/vendor/assets/"), std::string::npos);
    EXPECT_NE(urls[0].find(asset.filename().string()), std::string::npos);
    EXPECT_NE(urls[1].find("authlib-4.0.43.jar"), std::string::npos);
    EXPECT_EQ(urls[2], ctx.hosts.version_manifest_url);
    EXPECT_TRUE(fs::exists(asset));

    // A library that arrives altered once is fetched again by the wrapper.
    { std::ofstream(lib, std::ios::binary | std::ios::app) << "corrupted"; }
    site.clear_faults();
    // The site serves the first request for this jar with wrong bytes. The SHA-1 check throws, the
    // wrapper waits 0.5 s on the manual clock and retries, hence two hits.
    site.add_fault({{"path", "/vendor/libraries/com/mojang/authlib/4.0.43/authlib-4.0.43.jar"},
                    {"wrong_bytes", true},
                    {"times", 1}});
    gameinstall::install_version("1.20.1", ctx);
    EXPECT_EQ(site.hits("/vendor/libraries/com/mojang/authlib/4.0.43/authlib-4.0.43.jar"), 2);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.5});
    // Discards this round's list, so the last check sees only the following install.
    fetcher->take();
    gameinstall::install_version("1.20.1", ctx);
    EXPECT_EQ(fetcher->take(), std::vector<std::string>{ctx.hosts.version_manifest_url});
}

}  // namespace
