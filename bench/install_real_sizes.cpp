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

#include "bench_child.h"
#include "bench_site.h"
#include "bench_stats.h"
#include "common/files.h"
#include "gameinstall/gameinstall.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "net/http.h"

using namespace novrel;
using novrel::bench::child_install;
using novrel::bench::fetched_files;
using novrel::bench::load;
using novrel::bench::Measure;
using novrel::bench::median;
using novrel::bench::now;
using novrel::bench::peak_rss_kib;
using novrel::bench::run_measured;
using novrel::bench::spread;

// Runs in one of two roles: with exactly three arguments after the program name and
// "--child-install" first, it only performs one installation via child_install and returns its
// status; otherwise it drives the benchmark, starting that same mode as separate child processes
// so each measurement covers only that process.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child-install") return child_install(argv[2], argv[3]);
    // A missing argument gives 3 rounds; a zero, negative or non-numeric one (atoi gives 0) is
    // raised to 1, so every ratio vector below has at least one entry.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path devsite = argc > 2 ? fs::path(argv[2]) : bench::default_devsite();
    const char* env_data = std::getenv("NOVREL_BENCH_DATA");
    // NOVREL_BENCH_DATA gets "vendor-real" appended, the same as the default; weakly_canonical
    // resolves the ".." even though the folder may not exist yet, and the next line creates it.
    const fs::path data = fs::weakly_canonical(env_data ? fs::path(env_data) / "vendor-real"
                                                        : bench::self_dir() / ".." / "bench-data" / "vendor-real");
    fs::create_directories(data);

    // mkdtemp rewrites the XXXXXX in place, so the array must stay writable and becomes the run's
    // root.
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
    // The children are started from this same executable, read from /proc, so they take the
    // --child-install branch above.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const fs::path game = root / "game", curl_dir = root / "curl";
    // A first installation gives the address list; it is not counted.
    if (run_measured({self, "--child-install", vendor, game.string()}).exit_code != 0) return 1;
    // The pairs of address and installed path come from the unmeasured installation into `game`;
    // curl and openssl are then given exactly the same set.
    const auto files = fetched_files(vendor, game);
    std::int64_t bytes = 0;
    std::string config;
    std::vector<std::string> sha_argv{"openssl", "sha1"};
    for (const auto& [url, path] : files) {
        bytes += static_cast<std::int64_t>(fs::file_size(path));
        // Each curl output mirrors the file's place relative to `game` under `curl`, and
        // --create-dirs builds the subfolders.
        const fs::path dest = curl_dir / path.lexically_relative(game);
        config += "url = \"" + url + "\"\noutput = \"" + dest.string() + "\"\n";
        sha_argv.push_back(path.string());
    }
    write_file_atomic(root / "curl.txt", config);
    std::printf("%zu files, %.0f MB (client jar, libraries, logging file, asset objects, runtime files)\n",
                files.size(), static_cast<double>(bytes) / 1e6);

    std::vector<double> ours, ours_cpu, curl, curl_cpu, peaks, verify, ssl;
    for (int r = 0; r < rounds; ++r) {
        // Deleting curl's folder each round keeps curl from finding any file already on disk.
        fs::remove_all(curl_dir);
        // -f makes an HTTP error a nonzero exit, and -K reads the url/output pairs written to
        // curl.txt; curl is timed before the installer within each round.
        const Measure c = run_measured({"curl", "--parallel", "--parallel-max", "8", "-s", "-f", "--create-dirs", "-K",
                                        (root / "curl.txt").string()},
                                       root / "curl.log");
        if (c.exit_code != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", c.exit_code);
            return 1;
        }
        // The installation starts from an empty folder every round, so it downloads everything.
        fs::remove_all(game);
        const Measure o = run_measured({self, "--child-install", vendor, game.string()});
        if (o.exit_code != 0) return 1;
        curl.push_back(c.wall);
        curl_cpu.push_back(c.cpu);
        ours.push_back(o.wall);
        ours_cpu.push_back(o.cpu);
        peaks.push_back(o.peak_mib);

        // A second installation into the folder just completed finds every file present, so its
        // time measures checking the installation rather than downloading.
        const Measure v = run_measured({self, "--child-install", vendor, game.string()});
        // One openssl process hashes all the files, its output going to sha1.txt.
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
    // Ratios are taken within each round and then their median, so each pairs runs made under the
    // same load; for example, walls of 6 s against 5 s give 1.2 for that round.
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
    // Peak memory reports the worst round, not the median.
    std::printf("  peak memory of the install %.0f MiB (goal < 100)\n", *std::max_element(peaks.begin(), peaks.end()));
    std::printf("ratio re-verify / openssl %.2f (%s; goal <= 0.6)\n", median(verify_ratio),
                spread(verify_ratio, 2).c_str());
    std::printf("ratio install cpu / curl cpu %.2f (%s; goal <= 1.3)\n", median(cpu_ratio),
                spread(cpu_ratio, 2).c_str());
    std::printf("ratio install / curl %.2f (%s; goal <= 1.2)\n", median(wall_ratio), spread(wall_ratio, 2).c_str());
    return 0;
}
