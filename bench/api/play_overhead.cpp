// Time from `play` to the game process being started, with everything
// installed and 300 mods in the hash cache, against starting the same
// command directly. The development site serves the installation; the test
// game exits at once. Goal: under 100 ms of overhead.
// Usage: bench_play_overhead [mods=300] [runs=7] [devsite binary]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "installer/command.h"
#include "installer/installer.h"
#include "platform/game_process.h"
#include "platform/process.h"
#include "ui/webapp/api.h"

using namespace novrel;

namespace {

// Seconds on the steady clock as a double; only the difference between two calls means anything,
// because the clock's epoch is unspecified.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The folder holding this executable, read through the Linux /proc link, so the default site path
// is found relative to where the benchmark was built.
fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Takes its samples by value so sorting leaves the caller's vector untouched; for an even count it
// returns the upper middle value, e.g. four samples give the third smallest. It needs at least one
// value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Callbacks with the moment each arrived.
class TimedPage final : public webapp::PageSink {
public:
    // The time is taken before locking, so waiting for the mutex does not delay the recorded
    // arrival; every waiter wakes and rechecks its own prefix.
    void eval(std::string script) override {
        const double at = now();
        std::lock_guard lock(mutex_);
        seen_.emplace_back(std::move(script), at);
        changed_.notify_all();
    }
    // The arrival time of the first script starting with `prefix` after
    // `from` scripts; waits up to five minutes.
    double wait_for(const std::string& prefix, size_t from) {
        std::unique_lock lock(mutex_);
        double at = -1;
        // The predicate rescans from `from` on each wakeup, so a script that arrived after the
        // caller's mark but before the wait began is still found.
        changed_.wait_for(lock, std::chrono::minutes(5), [&] {
            for (size_t i = from; i < seen_.size(); ++i)
                if (seen_[i].first.rfind(prefix, 0) == 0) {
                    at = seen_[i].second;
                    return true;
                }
            return false;
        });
        // A timeout leaves `at` negative and ends the whole process with status 1, so callers
        // never receive a missing time.
        if (at < 0) {
            std::fprintf(stderr, "no %s\n", prefix.c_str());
            std::exit(1);
        }
        return at;
    }
    // Callers take this count as a mark just before invoking the API, so later waits only consider
    // scripts produced after that call.
    size_t size() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, double>> seen_;
};

// Reopens the log on each attempt so that it sees lines the child has written since. It makes up
// to 600 attempts 50 ms apart, about 30 seconds, and returns the text after `prefix` on the first
// matching line, or an empty string if none appears.
std::string first_line_after(const fs::path& log, const std::string& prefix) {
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number, so `mods` may be 0; `runs` is raised to at
    // least one so each median has a sample.
    const int mods = argc > 1 ? std::atoi(argv[1]) : 300;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
    const fs::path devsite = argc > 3 ? fs::path(argv[3]) : self_dir() / ".." / "tools" / "devsite" / "novrel-devsite";

    // mkdtemp rewrites the X's in place, so `tmpl` then names the folder it created.
    char tmpl[] = "/tmp/novrel-bench-play-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path site_data = root / "site";
    // Extra mods the site lists beside its sample ones.
    std::mt19937_64 rng(11);
    // Each mod is 64 KiB of pseudo-random bytes from a fixed seed, so every run serves identical
    // content; the default 300 mods come to 18.75 MiB.
    for (int i = 0; i < mods; ++i) {
        std::string bytes(64 * 1024, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        char name[40];
        // %03d pads the index to three digits, e.g. 7 gives bench-mod-007.jar, keeping the names
        // unique and in order up to 999.
        std::snprintf(name, sizeof name, "bench-mod-%03d.jar", i);
        fs::create_directories(site_data / "modpack" / "mods");
        write_file_atomic(site_data / "modpack" / "mods" / name, bytes);
    }
    const fs::path site_log = root / "site.log";
    auto site = start_process({devsite.string(), "--port", "0", "--data", site_data.string(), "--account",
                               "bench:bench1234", "--status-port", "0", "--forge-version", "1.20.1-47.9.99"},
                              root, site_log);
    // Both ports were given as 0, so the site chooses free ones; the real addresses are known only
    // from these log lines.
    const std::string origin = first_line_after(site_log, "listening on ");
    const std::string status = first_line_after(site_log, "status on ");
    if (origin.empty() || status.empty()) {
        std::fprintf(stderr, "the development site did not start\n");
        return 1;
    }

    config::Hosts hosts = config::hosts();
    hosts.website_url = origin;
    hosts.api_url = origin + "/api";
    hosts.version_manifest_url = origin + "/vendor/mc/game/version_manifest_v2.json";
    hosts.java_runtime_index_url = origin + "/vendor/v1/products/java-runtime/all.json";
    hosts.assets_url = origin + "/vendor/assets";
    hosts.libraries_url = origin + "/vendor/libraries";
    hosts.forge_maven_url = origin + "/vendor/maven";
    hosts.server_ip = "127.0.0.1";
    hosts.server_port = std::atoi(status.substr(status.rfind(':') + 1).c_str());

    const auto paths = config::Paths::under(root / "data");
    auto page = std::make_shared<TimedPage>();
    webapp::Api api(paths, system_clock(), hosts);
    api.set_window(page, nullptr);
    api.invoke("set_opt", {"jvm_args", "-Djava.awt.headless=true -Ddevloader.exit=0"});

    // Everything installed and every file in the hash cache.
    size_t mark = page->size();
    // Installing and hashing are finished here, before the timed loop, so the timed plays find
    // everything already in place.
    api.invoke("repair", nullptr);
    // If repair does not report ok within five minutes, wait_for ends the program.
    page->wait_for("repairDone({\"ok\":true", mark);
    api.invoke("login", {"bench", "bench1234"});

    std::vector<double> through_play, direct;
    // Each run takes a fresh mark, so a setStep(5) left over from an earlier run cannot satisfy
    // this run's wait.
    for (int i = 0; i < runs; ++i) {
        mark = page->size();
        const double start = now();
        api.invoke("play", nullptr);
        // The latency is the arrival time of the setStep(5) callback minus the moment just before
        // `play` was invoked.
        through_play.push_back(page->wait_for("setStep(5)", mark) - start);
        // Waiting for the game to exit keeps the runs from overlapping, so each play starts with
        // no game running.
        page->wait_for("gameExited(", mark);
    }

    // The same command (its token file aside) started directly.
    const auto setup = installer::default_setup(paths.data_dir, paths.minecraft_dir, hosts);
    // The command is rebuilt from the same setup, settings and version with a fixed player, so
    // only the start itself differs between the two sides.
    const config::Settings settings(Json::parse(*read_file(paths.settings_file)));
    const auto command = installer::build_command(
        setup, installer::Player{"bench", "00000000-0000-0000-0000-000000000000"}, nullptr, settings, "1.20.1-47.9.99");
    for (int i = 0; i < runs; ++i) {
        const double start = now();
        // Only the return of start_game is timed; waiting for the game to exit happens after the
        // measurement.
        auto game = start_game(command.words, paths.minecraft_dir, root / "direct.log");
        direct.push_back(now() - start);
        game->wait();
    }

    // The site is killed and reaped before its folder, which holds its log, is removed.
    site->kill();
    site->wait();
    std::error_code ec;
    fs::remove_all(root, ec);

    // The medians are converted from seconds to milliseconds, and the overhead is their
    // difference, e.g. 130 ms through play and 40 ms direct give 90 ms, under the goal.
    const double play_ms = median(through_play) * 1000, direct_ms = median(direct) * 1000;
    std::printf("%d mods in the cache, median of %d runs\n", mods, runs);
    std::printf("play -> game started: %.1f ms\n", play_ms);
    std::printf("same command started directly: %.1f ms\n", direct_ms);
    std::printf("overhead: %.1f ms (goal < 100 ms)\n", play_ms - direct_ms);
    std::printf("ratio play/direct: %.1f\n", play_ms / direct_ms);
    return 0;
}
