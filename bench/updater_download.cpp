// Download of one 1 GiB modpack file from the development site by `_download`
// (streamed, verified, landed with its flush queued as in a sync) against
// `curl` of the same file, and the peak resident memory of our side. The time
// until that queued flush ends is compared with curl followed by an fsync.
// The modpack is generated once by the site (--modpack-mods 1) and kept in
// NOVREL_BENCH_DATA (default: bench-data beside the build's bench folder).
// Usage: bench_updater_download [mib=1024] [rounds=5] [devsite binary]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_site.h"
#include "bench_stats.h"
#include "common/clock.h"
#include "net/http.h"
#include "platform/process.h"
#include "updater/sync_run.h"
#include "updater/sync_run_internal.h"

using namespace novrel;
using namespace novrel::updater;
using novrel::bench::load;
using novrel::bench::median;
using novrel::bench::now;
using novrel::bench::peak_rss_kib;
using novrel::bench::spread;

int main(int argc, char** argv) {
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path devsite = argc > 3 ? fs::path(argv[3]) : bench::default_devsite();

    char tmpl[] = "/tmp/novrel-bench-dl-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    // The site generates the modpack once and keeps it for the next runs.
    const std::int64_t bytes = mib << 20;
    const char* env_data = std::getenv("NOVREL_BENCH_DATA");
    const std::string folder = "pack-1x" + std::to_string(bytes);
    const fs::path data =
        fs::weakly_canonical(env_data ? fs::path(env_data) / folder : bench::self_dir() / ".." / "bench-data" / folder);
    fs::create_directories(data);

    bench::BenchSite site(devsite, root, data, {"--modpack-mods", "1", "--modpack-bytes", std::to_string(bytes)});
    if (!site.started()) return 1;
    const std::string& origin = site.origin();

    const Manifest manifest = fetch_manifest(origin + "/api");
    FileEntry entry;
    for (const auto& e : manifest.list(Kind::Mods))
        if (e.name == "many-0000.jar") entry = e;
    const std::string url = entry.url;
    net::Session http;
    const long rss_before = peak_rss_kib();

    std::vector<double> curls, ours, curls_synced, ours_flushed, ratios;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(root / "curl.out");
        ::sync();  // each side starts with no dirty pages waiting for the disk
        double t = now();
        auto r = run_program({"curl", "-s", "-f", "-o", (root / "curl.out").string(), url}, {}, 600);
        if (r.exit_code != 0) {
            std::fprintf(stderr, "curl failed: %s\n", r.output.c_str());
            return 1;
        }
        curls.push_back(now() - t);
        // The same durability as ours: curl's file flushed to the disk.
        if (std::FILE* f = std::fopen((root / "curl.out").c_str(), "rb")) {
            ::fsync(::fileno(f));
            std::fclose(f);
        }
        curls_synced.push_back(now() - t);

        const fs::path dest = root / "game" / "mods" / "big.jar";
        fs::remove(dest);
        long long counted = 0;
        ::sync();
        t = now();
        Durability durable;
        _download(
            entry, dest, [&](std::int64_t n) { counted += n; }, http, system_clock(), &durable);
        ours.push_back(now() - t);
        ratios.push_back(curls.back() / ours.back());
        if (!durable.wait().empty()) {
            std::fprintf(stderr, "flush failed\n");
            return 1;
        }
        ours_flushed.push_back(now() - t);
        if (counted != entry.size) return 1;
    }
    // Where the time goes: the HTTP layer alone, into nothing.
    double best_net = 1e9, best_curl_null = 1e9;
    for (int round = 0; round < 2; ++round) {
        net::Request req;
        req.url = url;
        req.timeout = {5, 30};
        long long got = 0;
        req.sink = [&](std::string_view chunk) { got += static_cast<long long>(chunk.size()); };
        double t = now();
        net::Session().request(req);
        best_net = std::min(best_net, now() - t);
        t = now();
        run_program({"curl", "-s", "-f", "-o", "/dev/null", url}, {}, 600);
        best_curl_null = std::min(best_curl_null, now() - t);
    }
    std::printf("to /dev/null: HTTP layer alone %.3f s, curl %.3f s\n", best_net, best_curl_null);

    const double size_mib = static_cast<double>(mib);
    const double best_ours = median(ours), best_curl = median(curls);
    std::printf("download of %lld MiB, medians of %d rounds (min-max), load %s:\n", mib, rounds, load().c_str());
    std::printf("  ours %.3f s (%s; %.0f MiB/s, SHA-1 checked, flush queued), curl %.3f s (%s; %.0f MiB/s)\n",
                best_ours, spread(ours).c_str(), size_mib / best_ours, best_curl, spread(curls).c_str(),
                size_mib / best_curl);
    std::printf("  until on the disk: ours %.3f s, curl + fsync of its file %.3f s: ratio %.3f\n", median(ours_flushed),
                median(curls_synced), median(curls_synced) / median(ours_flushed));
    std::printf("  peak resident memory %.1f MiB (before the downloads %.1f MiB; goal < 64)\n", peak_rss_kib() / 1024.0,
                rss_before / 1024.0);
    std::printf("throughput ratio ours/curl %.3f (%s; goal >= 1.0 on a quiet machine)\n", median(ratios),
                spread(ratios).c_str());
    return 0;
}
