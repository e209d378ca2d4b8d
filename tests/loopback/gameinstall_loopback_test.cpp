// Full install of 1.20.1 and the Java runtime from the development site.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/digest.h"
#include "gameinstall/gameinstall.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// The development site as a child process on an OS-chosen port.
class DevSite {
public:
    explicit DevSite(const fs::path& data) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(NOVREL_DEVSITE_BIN, NOVREL_DEVSITE_BIN, "--port", "0", "--data", data.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) != 0) throw std::runtime_error("devsite did not start: " + line);
        origin = line.substr(prefix.size());
    }
    ~DevSite() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string origin;

private:
    pid_t pid_ = -1;
};

// A plain fetcher that keeps the contract (verified .part file, then rename).
class Fetcher {
public:
    void operator()(const gameinstall::FetchRequest& r) {
        const std::string rest = r.url.substr(r.url.find("://") + 3);
        const std::string host = "http://" + rest.substr(0, rest.find('/'));
        httplib::Client client(host);
        client.set_read_timeout(30, 0);
        const fs::path part = r.destination.string() + ".part";
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        novrel::Digest sha1(novrel::DigestKind::Sha1);
        std::int64_t size = 0;
        auto res = client.Get(rest.substr(rest.find('/')), [&](const char* data, size_t n) {
            out.write(data, static_cast<std::streamsize>(n));
            sha1.update(std::string_view(data, n));
            size += static_cast<std::int64_t>(n);
            return true;
        });
        out.close();
        auto fail = [&](const std::string& why) {
            fs::remove(part);
            throw std::runtime_error(r.url + ": " + why);
        };
        if (!res) fail("transport error");
        if (res->status != 200) fail("status " + std::to_string(res->status));
        if (r.size && size != *r.size) fail("size");
        if (r.sha1 && sha1.finish_hex() != *r.sha1) fail("SHA-1");
        fs::rename(part, r.destination);
        std::lock_guard lk(m_);
        urls_.push_back(r.url);
        bytes_ += size;
    }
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
    std::mutex m_;
    std::vector<std::string> urls_;
    std::int64_t bytes_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class GameInstallLoopback : public novrel::test::SandboxTest {};

TEST_F(GameInstallLoopback, FullInstallThenJavaRunsThenVerifyRepairs) {
    DevSite site(sandbox.path("site"));
    auto fetcher = std::make_shared<Fetcher>();
    gameinstall::Context ctx;
    ctx.game_dir = sandbox.path("minecraft");
    ctx.fetch = [fetcher](const gameinstall::FetchRequest& r) { (*fetcher)(r); };
    const std::string vendor = site.origin + "/vendor";
    ctx.hosts.version_manifest_url = vendor + "/mc/game/version_manifest_v2.json";
    ctx.hosts.java_runtime_index_url = vendor + "/v1/products/java-runtime/all.json";
    ctx.hosts.assets_url = vendor + "/assets";
    ctx.hosts.libraries_url = vendor + "/libraries";
    std::vector<std::string> statuses;
    std::int64_t max = 0, last = 0;
    ctx.callbacks.setStatus = [&](const std::string& s) { statuses.push_back(s); };
    ctx.callbacks.setMax = [&](std::int64_t v) { max = v, last = 0; };
    ctx.callbacks.setProgress = [&](std::int64_t v) {
        EXPECT_GE(v, last);
        EXPECT_LE(v, max);
        last = v;
    };

    auto t = std::chrono::steady_clock::now();
    gameinstall::install_version("1.20.1", ctx);
    const double game_s = seconds_since(t);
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
    EXPECT_EQ(fetcher->take(), std::vector<std::string>{ctx.hosts.version_manifest_url});

    // Verify repairs a corrupted library and a deleted asset object, nothing else.
    const fs::path lib = ctx.game_dir / "libraries/com/mojang/authlib/4.0.43/authlib-4.0.43.jar";
    ASSERT_TRUE(fs::exists(lib));
    { std::ofstream(lib, std::ios::binary | std::ios::app) << "corrupted"; }
    fs::path asset;
    for (auto& e : fs::recursive_directory_iterator(ctx.game_dir / "assets/objects"))
        if (e.is_regular_file()) {
            asset = e.path();
            break;
        }
    fs::remove(asset);
    gameinstall::install_version("1.20.1", ctx);
    auto urls = fetcher->take();
    std::sort(urls.begin(), urls.end());
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_NE(urls[0].find("/vendor/assets/"), std::string::npos);
    EXPECT_NE(urls[0].find(asset.filename().string()), std::string::npos);
    EXPECT_NE(urls[1].find("authlib-4.0.43.jar"), std::string::npos);
    EXPECT_EQ(urls[2], ctx.hosts.version_manifest_url);
    EXPECT_TRUE(fs::exists(asset));
}

}  // namespace
