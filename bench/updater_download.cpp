// Download of one 1 GiB modpack file from the development site by `_download`
// (streamed, verified, landed with its flush queued as in a sync) against
// `curl` of the same file, and the peak resident memory of our side. The time
// until that queued flush ends is compared with curl followed by an fsync.
// Usage: bench_updater_download [mib=1024] [devsite binary]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bench_site.h"
#include "common/clock.h"
#include "net/http.h"
#include "platform/process.h"
#include "updater/sync_run.h"
#include "updater/sync_run_internal.h"

using namespace novrel;
using namespace novrel::updater;
using novrel::bench::now;

namespace {

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const fs::path devsite = argc > 2 ? fs::path(argv[2]) : bench::default_devsite();

    char tmpl[] = "/tmp/novrel-bench-dl-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path data = root / "site";
    fs::create_directories(data / "modpack" / "mods");
    {
        std::mt19937_64 rng(7);
        std::string block(1 << 20, '\0');
        std::ofstream out(data / "modpack" / "mods" / "big.jar", std::ios::binary);
        for (long long i = 0; i < mib; ++i) {
            for (size_t k = 0; k < block.size(); k += 8) {
                auto v = rng();
                std::memcpy(block.data() + k, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    bench::BenchSite site(devsite, root, data);
    if (!site.started()) return 1;
    const std::string& origin = site.origin();

    const Manifest manifest = fetch_manifest(origin + "/api");
    FileEntry entry;
    for (const auto& e : manifest.list(Kind::Mods))
        if (e.name == "big.jar") entry = e;
    const std::string url = entry.url;
    net::Session http;
    const long rss_before = peak_rss_kib();

    double best_curl = 1e9, best_ours = 1e9, best_curl_synced = 1e9, best_ours_flushed = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove(root / "curl.out");
        ::sync();  // each side starts with no dirty pages waiting for the disk
        double t = now();
        auto r = run_program({"curl", "-s", "-f", "-o", (root / "curl.out").string(), url}, {}, 600);
        if (r.exit_code != 0) {
            std::fprintf(stderr, "curl failed: %s\n", r.output.c_str());
            return 1;
        }
        best_curl = std::min(best_curl, now() - t);
        // The same durability as ours: curl's file flushed to the disk.
        if (std::FILE* f = std::fopen((root / "curl.out").c_str(), "rb")) {
            ::fsync(::fileno(f));
            std::fclose(f);
        }
        best_curl_synced = std::min(best_curl_synced, now() - t);

        const fs::path dest = root / "game" / "mods" / "big.jar";
        fs::remove(dest);
        long long counted = 0;
        ::sync();
        t = now();
        Durability durable;
        _download(
            entry, dest, [&](std::int64_t n) { counted += n; }, http, system_clock(), &durable);
        best_ours = std::min(best_ours, now() - t);
        if (!durable.wait().empty()) {
            std::fprintf(stderr, "flush failed\n");
            return 1;
        }
        best_ours_flushed = std::min(best_ours_flushed, now() - t);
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
    std::printf(
        "download of %lld MiB: ours %.3f s (%.0f MiB/s, SHA-1 checked, flush queued), curl %.3f s (%.0f MiB/s)\n", mib,
        best_ours, size_mib / best_ours, best_curl, size_mib / best_curl);
    std::printf("throughput ratio ours/curl %.3f (goal >= 0.9)\n", best_curl / best_ours);
    std::printf("until on the disk: ours %.3f s, curl + fsync of its file %.3f s: ratio %.3f\n", best_ours_flushed,
                best_curl_synced, best_curl_synced / best_ours_flushed);
    std::printf("peak resident memory %.1f MiB (before the downloads %.1f MiB; goal < 64)\n", peak_rss_kib() / 1024.0,
                rss_before / 1024.0);
    return 0;
}
