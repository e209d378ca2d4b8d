// A fresh installation of 1.20.1 and its Java runtime at the real sizes
// (novrel-devsite --real-sizes) by the launcher's fetcher, against
// `curl --parallel --parallel-max 8` fetching the same addresses to disk;
// then the re-verification of the complete installation against one
// `openssl sha1` over the same files. Each side runs as a child process, so
// its wall time, CPU time (user + system) and peak memory are its own.
//   bench_install_real_sizes [rounds=3] [devsite binary]
// The generated files stay in NOVREL_BENCH_DATA (default: bench-data beside
// the build's bench folder) for the next run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench_site.h"
#include "bench_stats.h"
#include "common/files.h"
#include "gameinstall/gameinstall.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "net/http.h"

using namespace novrel;
using novrel::bench::load;
using novrel::bench::median;
using novrel::bench::now;
using novrel::bench::peak_rss_kib;
using novrel::bench::spread;

namespace {

struct Measure {
    double wall = 0, cpu = 0;
    double peak_mib = 0;
    int exit_code = -1;
};

// Runs argv to its end; its own CPU time and peak memory come from wait4.
// `quiet_output` takes its standard output and error.
Measure run_measured(const std::vector<std::string>& argv, const fs::path& quiet_output = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::sync();  // no side starts with the other's dirty pages to write
    Measure m;
    const double t = now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!quiet_output.empty()) {
            if (std::FILE* f = std::fopen(quiet_output.c_str(), "w")) {
                ::dup2(::fileno(f), 1);
                ::dup2(::fileno(f), 2);
            }
        }
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    m.wall = now() - t;
    m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

std::int64_t progress_max = 0, progress_shown = 0;

gameinstall::Context context(const std::string& vendor, const fs::path& game) {
    gameinstall::Context ctx;
    ctx.game_dir = game;
    ctx.fetch = installer::_fetcher(std::make_shared<net::Session>());
    ctx.hosts.version_manifest_url = vendor + "/mc/game/version_manifest_v2.json";
    ctx.hosts.java_runtime_index_url = vendor + "/v1/products/java-runtime/all.json";
    ctx.hosts.assets_url = vendor + "/assets";
    ctx.hosts.libraries_url = vendor + "/libraries";
    // As the launcher reports: a progress bar fed on the installing thread.
    ctx.callbacks.setMax = [](std::int64_t v) { progress_max = v; };
    ctx.callbacks.setProgress = [](std::int64_t v) { progress_shown = progress_max ? v * 1000 / progress_max : 0; };
    return ctx;
}

// The launcher's side: what the play sequence installs below Forge.
int child_install(const std::string& vendor, const fs::path& game) {
    try {
        const auto ctx = context(vendor, game);
        gameinstall::install_version("1.20.1", ctx);
        gameinstall::install_runtime("java-runtime-gamma", ctx);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "install failed: %s\n", e.what());
        return 1;
    }
}

// Every address the installation fetched, with its place under the game folder.
std::vector<std::pair<std::string, fs::path>> fetched_files(const std::string& vendor, const fs::path& game) {
    std::vector<std::pair<std::string, fs::path>> files;
    const Json version = gameinstall::load_version(game, "1.20.1");
    files.emplace_back(gameinstall::client_download(version)->url, gameinstall::client_jar_path(game, version));
    for (const auto& lib : gameinstall::resolve_libraries(version, gameinstall::current_environment(), ""))
        if (lib.artifact) files.emplace_back(lib.artifact->download.url, game / "libraries" / lib.artifact->path);
    auto log = gameinstall::logging_config(version);
    files.emplace_back(log->file.url, gameinstall::logging_config_path(game, *log));
    std::set<fs::path> seen;
    for (const auto& o : gameinstall::parse_asset_index(*read_file(game / "assets/indexes/5.json"))) {
        fs::path p = gameinstall::asset_object_path(game, o);
        if (seen.insert(p).second) files.emplace_back(gameinstall::asset_object_url(vendor + "/assets", o), p);
    }
    const fs::path platform = game / "runtime" / "java-runtime-gamma" / "linux";
    const Json manifest = Json::parse(*read_file(platform / "manifest.json"));
    for (const auto& [rel, e] : manifest["files"].items())
        if (e["type"] == "file")
            files.emplace_back(e["downloads"]["raw"]["url"].get<std::string>(), platform / "java-runtime-gamma" / rel);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child-install") return child_install(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path devsite = argc > 2 ? fs::path(argv[2]) : bench::default_devsite();
    const char* env_data = std::getenv("NOVREL_BENCH_DATA");
    const fs::path data = fs::weakly_canonical(env_data ? fs::path(env_data) / "vendor-real"
                                                        : bench::self_dir() / ".." / "bench-data" / "vendor-real");
    fs::create_directories(data);

    char tmpl[] = "/tmp/novrel-bench-real-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::printf("starting the site with the real sizes (the first start generates ~830 MB in %s)\n", data.c_str());
    std::fflush(stdout);
    const double t0 = now();
    bench::BenchSite site(devsite, root, data, {"--real-sizes"});
    if (!site.started()) return 1;
    std::printf("site ready in %.1f s\n", now() - t0);
    const std::string vendor = site.origin() + "/vendor";
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const fs::path game = root / "game", curl_dir = root / "curl";
    // A first installation gives the address list; it is not counted.
    if (run_measured({self, "--child-install", vendor, game.string()}).exit_code != 0) return 1;
    const auto files = fetched_files(vendor, game);
    std::int64_t bytes = 0;
    std::string config;
    std::vector<std::string> sha_argv{"openssl", "sha1"};
    for (const auto& [url, path] : files) {
        bytes += static_cast<std::int64_t>(fs::file_size(path));
        const fs::path dest = curl_dir / path.lexically_relative(game);
        config += "url = \"" + url + "\"\noutput = \"" + dest.string() + "\"\n";
        sha_argv.push_back(path.string());
    }
    write_file_atomic(root / "curl.txt", config);
    std::printf("%zu files, %.0f MB (client jar, libraries, logging file, asset objects, runtime files)\n",
                files.size(), static_cast<double>(bytes) / 1e6);

    std::vector<double> ours, ours_cpu, curl, curl_cpu, peaks, verify, ssl;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(curl_dir);
        const Measure c = run_measured({"curl", "--parallel", "--parallel-max", "8", "-s", "-f", "--create-dirs", "-K",
                                        (root / "curl.txt").string()},
                                       root / "curl.log");
        if (c.exit_code != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", c.exit_code);
            return 1;
        }
        fs::remove_all(game);
        const Measure o = run_measured({self, "--child-install", vendor, game.string()});
        if (o.exit_code != 0) return 1;
        curl.push_back(c.wall);
        curl_cpu.push_back(c.cpu);
        ours.push_back(o.wall);
        ours_cpu.push_back(o.cpu);
        peaks.push_back(o.peak_mib);

        const Measure v = run_measured({self, "--child-install", vendor, game.string()});
        const Measure s = run_measured(sha_argv, root / "sha1.txt");
        if (v.exit_code != 0 || s.exit_code != 0) return 1;
        verify.push_back(v.wall);
        ssl.push_back(s.wall);
        std::printf(
            "round %d: install %.2f s (cpu %.2f s, peak %.0f MiB), curl %.2f s (cpu %.2f s); "
            "verify %.2f s, openssl %.2f s; load %s\n",
            r + 1, o.wall, o.cpu, o.peak_mib, c.wall, c.cpu, v.wall, s.wall, load().c_str());
        std::fflush(stdout);
    }
    std::vector<double> wall_ratio, cpu_ratio, verify_ratio;
    for (size_t i = 0; i < ours.size(); ++i) {
        wall_ratio.push_back(ours[i] / curl[i]);
        cpu_ratio.push_back(ours_cpu[i] / curl_cpu[i]);
        verify_ratio.push_back(verify[i] / ssl[i]);
    }
    std::printf("medians of %d rounds (spread min-max), load %s:\n", rounds, load().c_str());
    std::printf("  install %.2f s (%s), curl --parallel 8 %.2f s (%s)\n", median(ours), spread(ours, 2).c_str(),
                median(curl), spread(curl, 2).c_str());
    std::printf("  install cpu %.2f s (%s), curl cpu %.2f s (%s)\n", median(ours_cpu), spread(ours_cpu, 2).c_str(),
                median(curl_cpu), spread(curl_cpu, 2).c_str());
    std::printf("  re-verify %.2f s (%s), openssl sha1 %.2f s (%s)\n", median(verify), spread(verify, 2).c_str(),
                median(ssl), spread(ssl, 2).c_str());
    std::printf("  peak memory of the install %.0f MiB (goal < 100)\n", *std::max_element(peaks.begin(), peaks.end()));
    std::printf("ratio re-verify / openssl %.2f (%s; goal <= 0.6)\n", median(verify_ratio),
                spread(verify_ratio, 2).c_str());
    std::printf("ratio install cpu / curl cpu %.2f (%s; goal <= 1.3)\n", median(cpu_ratio),
                spread(cpu_ratio, 2).c_str());
    std::printf("ratio install / curl %.2f (%s; goal <= 1.2)\n", median(wall_ratio), spread(wall_ratio, 2).c_str());
    return 0;
}
