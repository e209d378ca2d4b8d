// The installation benchmarks' two sides as child processes: the launcher's
// fetcher (this program started again with --child-install) and a baseline
// command, each measured alone: wall time, CPU time and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_cleanup.h"
#include "bench_site.h"
#include "common/files.h"
#include "gameinstall/gameinstall.h"
#include "installer/installer_internal.h"
#include "net/http.h"

namespace novrel::bench {

struct Measure {
    double wall = 0, cpu = 0;
    double peak_mib = 0;
    int exit_code = -1;
};

// Runs argv to its end; its own CPU time and peak memory come from wait4.
// `quiet_output` takes its standard output and error.
inline Measure run_measured(const std::vector<std::string>& argv, const fs::path& quiet_output = {}) {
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
    running_child = pid;
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    running_child = 0;
    m.wall = now() - t;
    m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// What the progress bar would show, in thousandths.
inline std::int64_t progress_max = 0, progress_shown = 0;

inline gameinstall::Context install_context(const std::string& vendor, const fs::path& game) {
    gameinstall::Context ctx;
    ctx.game_dir = game;
    // For trying other widths; the launcher itself uses the default.
    if (const char* width = std::getenv("NOVREL_BENCH_CONCURRENCY")) ctx.concurrency = std::atoi(width);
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
inline int child_install(const std::string& vendor, const fs::path& game) {
    try {
        const auto ctx = install_context(vendor, game);
        gameinstall::install_version("1.20.1", ctx);
        gameinstall::install_runtime("java-runtime-gamma", ctx);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "install failed: %s\n", e.what());
        return 1;
    }
}

// Every address the installation fetched, with its place under the game folder.
inline std::vector<std::pair<std::string, fs::path>> fetched_files(const std::string& vendor, const fs::path& game) {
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

}  // namespace novrel::bench
