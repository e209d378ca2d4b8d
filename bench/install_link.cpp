// A fresh installation of 1.20.1 and its Java runtime at the real sizes, served
// by Debian's nginx (HTTP/1.1, and HTTPS with HTTP/2), on loopback and over
// emulated links. Contenders, alternating within each round: the launcher's
// fetcher over each protocol, `curl --parallel --parallel-max 8` over
// HTTP/1.1 and curl multiplexing over HTTP/2. On loopback the CPU baseline is
// curl's CPU plus one `openssl sha1` of every byte (what a checked install
// cannot avoid); over a link the baseline is also the link's limit: the bytes
// over the rate plus three round trips.
//   bench_install_link [--profiles loopback,100mbit,10mbit] [--rounds N] [--ours-only] [--devsite PATH]
// The files come from the development site's generator (NOVREL_BENCH_DATA, as
// for bench_install_real_sizes); slow links fetch every N-th file only.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_site.h"
#include "bench_stats.h"
#include "link_relay.h"
#include "nginx_server.h"

using namespace novrel;
using namespace novrel::bench;

namespace {

// One emulated link: `rate` and `one_way` shape a relay in front of nginx, and `every` thins the
// file set; a zero rate means nginx is used directly.
struct Profile {
    std::string name;
    double rate = 0;     // bytes a second; 0: loopback, no link
    double one_way = 0;  // seconds
    int every = 1;       // every N-th file
};

// 100e6 / 8 is 12.5 MB a second, with a 40 ms round trip and every 2nd file; 10mbit is 1.25 MB a
// second, with a 100 ms round trip and every 10th file.
const std::vector<Profile> PROFILES = {
    {"loopback", 0, 0, 1},
    {"100mbit", 100e6 / 8, 0.020, 2},
    {"10mbit", 10e6 / 8, 0.050, 10},
};

// Samples for one side, one per round in round order, so index r lines up with the other sides'
// round r.
struct Contender {
    std::string name;
    std::vector<double> wall, cpu, peak;
};

std::string replace_prefix(const std::string& url, const std::string& from, const std::string& to) {
    return url.rfind(from, 0) == 0 ? to + url.substr(from.size()) : url;
}

}  // namespace

int main(int argc, char** argv) {
    // When run_measured starts this program again for the launcher's side, it only installs and
    // then exits, so wait4 reports that work alone.
    if (argc == 4 && std::string(argv[1]) == "--child-install") return child_install(argv[2], argv[3]);
    std::vector<std::string> wanted{"loopback", "100mbit", "10mbit"};
    int rounds = 3;
    bool ours_only = false;  // for trying the fetcher's settings quickly
    fs::path devsite = default_devsite();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--profiles" && i + 1 < argc) {
            wanted.clear();
            std::stringstream list(argv[++i]);
            for (std::string p; std::getline(list, p, ',');) wanted.push_back(p);
        } else if (a == "--rounds" && i + 1 < argc) {
            // A non-numeric count gives atoi 0, which is raised to one round.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--ours-only") {
            ours_only = true;
        } else if (a == "--devsite" && i + 1 < argc) {
            devsite = argv[++i];
        } else {
            // Any unknown option, or an option missing its value, prints usage and exits with
            // status 2.
            std::fprintf(stderr,
                         "usage: bench_install_link [--profiles loopback,100mbit,10mbit] [--rounds N] "
                         "[--ours-only] [--devsite PATH]\n");
            return 2;
        }
    }
    const char* env_data = std::getenv("NOVREL_BENCH_DATA");
    // weakly_canonical resolves the path even when the data folder does not exist yet, as on a
    // first run.
    const fs::path data_root = fs::weakly_canonical(env_data ? fs::path(env_data) : self_dir() / ".." / "bench-data");
    const fs::path data = data_root / "vendor-real";
    fs::create_directories(data);
    const fs::path nginx_program = find_nginx(data_root / "nginx");
    if (nginx_program.empty()) {
        std::fprintf(stderr, "no nginx: install Debian's nginx package or let apt-get download it\n");
        return 1;
    }

    char tmpl[] = "/tmp/novrel-bench-link-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path run = tmpl;
    // The signal handler learns the run folder before nginx or any child is started, so an
    // interruption at any later point can still remove it.
    clean_up_on_signals(run);
    // Declared before `nginx`, so on every return from main nginx is destroyed first and the
    // folder is removed after it.
    struct RemoveRun {
        fs::path dir;
        ~RemoveRun() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove_run{run};

    const fs::path www = run / "www";
    fs::create_directories(www);
    Nginx nginx(nginx_program, run, www);
    // From here the CA path is placed in the environment, which the children started by
    // run_measured inherit.
    if (!nginx.ready()) return 1;
    ::setenv("NOVREL_TEST_CA_FILE", (run / "ca.pem").c_str(), 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("nginx %s on 127.0.0.1:%d (HTTP/1.1) and :%d (HTTPS, HTTP/2); load %s\n", nginx_program.c_str(),
                nginx.http_port(), nginx.https_port(), load().c_str());

    // Has the development site write a vendor tree into nginx's www folder, with URLs under
    // origin/folder. Returns that base, or an empty string on failure, leaving the export log for
    // inspection.
    auto export_tree = [&](const std::string& folder, const std::string& origin, int every) -> std::string {
        const std::string base = origin + "/" + folder;
        std::vector<std::string> args{
            devsite.string(),      "--data",          data.string(),           "--real-sizes",  "--real-sizes-every",
            std::to_string(every), "--export-vendor", (www / folder).string(), "--vendor-base", base};
        if (run_measured(args, run / "export.log").exit_code != 0) {
            std::fprintf(stderr, "the export failed; see %s\n", (run / "export.log").c_str());
            return {};
        }
        return base;
    };

    for (const Profile& p : PROFILES) {
        if (std::find(wanted.begin(), wanted.end(), p.name) == wanted.end()) continue;
        // Relays exist only for link profiles; on loopback both origins point straight at nginx.
        std::unique_ptr<LinkRelay> relay_http, relay_https;
        std::string http_origin = "http://127.0.0.1:" + std::to_string(nginx.http_port());
        std::string https_origin = "https://127.0.0.1:" + std::to_string(nginx.https_port());
        const std::string loop_origin = http_origin;
        if (p.rate > 0) {
            relay_http = std::make_unique<LinkRelay>(nginx.http_port(), p.rate, p.one_way);
            relay_https = std::make_unique<LinkRelay>(nginx.https_port(), p.rate, p.one_way);
            http_origin = "http://127.0.0.1:" + std::to_string(relay_http->port());
            https_origin = "https://127.0.0.1:" + std::to_string(relay_https->port());
        }
        // The warm tree uses loopback URLs for the uncounted listing install, while the http and
        // https trees point each contender's metadata at its own origin.
        const std::string warm = export_tree(p.name + "-warm", loop_origin, p.every);
        const std::string http = export_tree(p.name + "-http", http_origin, p.every);
        const std::string https = export_tree(p.name + "-https", https_origin, p.every);
        if (warm.empty() || http.empty() || https.empty()) return 1;

        // A first installation over loopback gives the address list; not counted.
        const fs::path game = run / "game";
        fs::remove_all(game);
        // The warm install's files give the address list and the sizes, and are hashed by the sha1
        // baseline.
        if (run_measured({self, "--child-install", warm, game.string()}).exit_code != 0) return 1;
        const auto files = fetched_files(warm, game);
        std::int64_t bytes = 0;
        std::string list_http, list_https;
        std::vector<std::string> sha_argv{"openssl", "sha1"};
        for (const auto& [url, path] : files) {
            // The byte total feeds the link's limit and the size printed for the profile.
            bytes += static_cast<std::int64_t>(fs::file_size(path));
            const fs::path rel = path.lexically_relative(game);
            // Each URL is moved from the warm origin onto the profile's origin, and each protocol
            // writes into its own curl folder.
            list_http += "url = \"" + replace_prefix(url, warm, http) + "\"\noutput = \"" +
                         (run / "curl-h1" / rel).string() + "\"\n";
            list_https += "url = \"" + replace_prefix(url, warm, https) + "\"\noutput = \"" +
                          (run / "curl-h2" / rel).string() + "\"\n";
            sha_argv.push_back(path.string());
        }
        fs::remove_all(game);
        write_file_atomic(run / "curl-h1.txt", list_http);
        write_file_atomic(run / "curl-h2.txt", list_https);
        const double rtt = 2 * p.one_way;
        // Bytes over the rate plus three round trips, e.g. 200 MB at 12.5 MB a second with a 40 ms
        // round trip gives 16 s + 0.12 s = 16.12 s; on loopback it is 0.
        const double limit = p.rate > 0 ? static_cast<double>(bytes) / p.rate + 3 * rtt : 0;
        std::printf("\n== %s: %zu files, %.0f MB", p.name.c_str(), files.size(), static_cast<double>(bytes) / 1e6);
        if (p.rate > 0)
            std::printf(", %.0f Mbit/s, %.0f ms round trip: the link's limit %.2f s", p.rate * 8 / 1e6, rtt * 1000,
                        limit);
        std::printf("\n");
        std::fflush(stdout);

        std::vector<Contender> sides = {{"ours HTTP/1.1", {}, {}, {}},
                                        {"ours HTTPS (HTTP/2 offered)", {}, {}, {}},
                                        {"curl HTTP/1.1 --parallel-max 8", {}, {}, {}},
                                        {"curl HTTP/2 multiplexed", {}, {}, {}}};
        const std::string ca = (run / "ca.pem").string();
        // The order matches `sides`: the first two entries start this program as the installing
        // child.
        std::vector<std::vector<std::string>> commands = {
            {self, "--child-install", http, game.string()},
            {self, "--child-install", https, game.string()},
            {"curl", "--parallel", "--parallel-max", "8", "-s", "-f", "--create-dirs", "-K",
             (run / "curl-h1.txt").string()},
            {"curl", "--http2", "--parallel", "--parallel-max", "100", "--cacert", ca, "-s", "-f", "--create-dirs",
             "-K", (run / "curl-h2.txt").string()}};
        if (ours_only) {
            // Both lists shrink together, so the remaining indexes still pair each name with its
            // command.
            sides.resize(2);
            commands.resize(2);
        }
        std::vector<double> sha_cpu;
        for (int r = 0; r < rounds; ++r) {
            std::printf("round %d:", r + 1);
            for (std::size_t k = 0; k < sides.size(); ++k) {
                // Rotating the start, e.g. with four sides round 1 runs 0,1,2,3 and round 2 runs
                // 1,2,3,0, so no side always goes first.
                const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();  // alternate who goes first
                // Every output folder is removed before each side, so every side does a fresh
                // install.
                fs::remove_all(game);
                fs::remove_all(run / "curl-h1");
                fs::remove_all(run / "curl-h2");
                const Measure m = run_measured(commands[i], run / "side.log");
                if (m.exit_code != 0) {
                    std::fprintf(stderr, "\n%s failed (%d); see %s\n", sides[i].name.c_str(), m.exit_code,
                                 (run / "side.log").c_str());
                    return 1;
                }
                sides[i].wall.push_back(m.wall);
                sides[i].cpu.push_back(m.cpu);
                sides[i].peak.push_back(m.peak_mib);
                std::printf(" %s %.2f s (cpu %.2f, %.0f MiB);", sides[i].name.c_str(), m.wall, m.cpu, m.peak_mib);
                std::fflush(stdout);
                // On loopback the sha1 baseline runs right after side 0 has installed, when the
                // files under `game` exist again; this records exactly one sample per round.
                if (i == 0 && p.rate == 0) {
                    // The digests go to a file only to keep them off the screen; just the CPU time
                    // is used.
                    const Measure s = run_measured(sha_argv, run / "sha1.txt");
                    sha_cpu.push_back(s.cpu);
                }
            }
            std::printf(" load %s\n", load().c_str());
        }
        std::printf("medians of %d rounds (spread min-max):\n", rounds);
        if (ours_only) {
            for (const auto& side : sides)
                std::printf("  %-32s %7.2f s, cpu %.2f s, peak %.0f MiB\n", side.name.c_str(), median(side.wall),
                            median(side.cpu), *std::max_element(side.peak.begin(), side.peak.end()));
            if (p.rate > 0) std::printf("  the link's limit %.2f s\n", limit);
            continue;
        }
        for (const auto& s : sides)
            std::printf("  %-32s %7.2f s (%s), cpu %.2f s (%s), peak %.0f MiB\n", s.name.c_str(), median(s.wall),
                        spread(s.wall, 2).c_str(), median(s.cpu), spread(s.cpu, 2).c_str(),
                        *std::max_element(s.peak.begin(), s.peak.end()));
        // The best median over the two protocols, for each of ours and curl's.
        const double best_curl = std::min(median(sides[2].wall), median(sides[3].wall));
        const double best_ours = std::min(median(sides[0].wall), median(sides[1].wall));
        if (p.rate == 0) {
            std::vector<double> wall_ratio, cpu_ratio;
            for (int r = 0; r < rounds; ++r) {
                // The per-round ratios pair side 0 with side 2 of the same round, and the CPU
                // baseline adds that round's sha1 time to curl's.
                wall_ratio.push_back(sides[0].wall[static_cast<std::size_t>(r)] /
                                     sides[2].wall[static_cast<std::size_t>(r)]);
                cpu_ratio.push_back(sides[0].cpu[static_cast<std::size_t>(r)] /
                                    (sides[2].cpu[static_cast<std::size_t>(r)] + sha_cpu[static_cast<std::size_t>(r)]));
            }
            std::printf("  openssl sha1 of every byte: cpu %.2f s (%s)\n", median(sha_cpu), spread(sha_cpu, 2).c_str());
            std::printf("ratio %s: HTTP/1.1 wall / curl %.2f (%s; goal <= 1.1)\n", p.name.c_str(), median(wall_ratio),
                        spread(wall_ratio, 2).c_str());
            std::printf("ratio %s: HTTP/1.1 cpu / (curl cpu + sha1 cpu) %.2f (%s; goal <= 1.15)\n", p.name.c_str(),
                        median(cpu_ratio), spread(cpu_ratio, 2).c_str());
        } else {
            // Two installations a round on each protocol: ours and curl's.
            const double installs = 2.0 * rounds;
            // Each relay carried both ours and curl's install in every round, so the count is
            // divided by twice the rounds.
            std::printf("  the link carried %.1f MB down per installation over HTTP/1.1, %.1f MB over HTTPS\n",
                        static_cast<double>(relay_http->bytes_down()) / 1e6 / installs,
                        static_cast<double>(relay_https->bytes_down()) / 1e6 / installs);
            std::printf("ratio %s: ours (better protocol) / better curl %.3f\n", p.name.c_str(), best_ours / best_curl);
            // A ratio near 1 means our side used nearly the whole limit that the link's rate and
            // latency allow.
            std::printf("ratio %s: ours (better protocol) / link's limit %.3f\n", p.name.c_str(), best_ours / limit);
        }
        std::fflush(stdout);
    }
    return 0;
}
