// A sync of 300 files of 100 KiB from the development site by `sync_modpack`
// (plan, downloads, flushes, config writers) against one `curl` process
// fetching the same 300 addresses over one kept connection ("-K" with
// url/output pairs). Many small files measure what each file costs beyond
// its bytes: connection set-up, the request, the landing and its flush. The
// flush of each file (which curl does not do) is measured apart: once with
// the sync's flushes skipped, once against curl followed by an fsync of each
// of its files.
// Usage: bench_updater_sync_files [files=300] [kib=100] [rounds=5] [devsite binary]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_site.h"
#include "common/clock.h"
#include "platform/process.h"
#include "updater/sync_run.h"

using namespace novrel;
using namespace novrel::updater;
using novrel::bench::now;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void flush_all(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (std::FILE* f = std::fopen(e.path().c_str(), "rb")) {
            ::fsync(::fileno(f));
            std::fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 300;
    const long long kib = argc > 2 ? std::atoll(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path devsite = argc > 4 ? fs::path(argv[4]) : bench::default_devsite();

    char tmpl[] = "/tmp/novrel-bench-sync-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path data = root / "site";
    const fs::path served = data / "modpack" / "mods";
    fs::create_directories(served);
    std::mt19937_64 rng(11);
    std::string body(static_cast<size_t>(kib) * 1024, '\0');
    for (int i = 0; i < files; ++i) {
        for (size_t k = 0; k + 8 <= body.size(); k += 8) {
            auto v = rng();
            std::memcpy(body.data() + k, &v, 8);
        }
        char name[32];
        std::snprintf(name, sizeof name, "file-%03d.jar", i);
        std::ofstream(served / name, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
    }

    bench::BenchSite site(devsite, root, data);
    if (!site.started()) return 1;

    // Only the generated files, so both sides fetch exactly the same set.
    const Json full = fetch_manifest(site.origin() + "/api").json;
    Json only = Json::object();
    only["mods"] = Json::array();
    for (const auto& e : full["mods"])
        if (e["name"].get<std::string>().rfind("file-", 0) == 0) only["mods"].push_back(e);
    const Manifest manifest(only);
    if (manifest.list(Kind::Mods).size() != static_cast<size_t>(files)) {
        std::fprintf(stderr, "the manifest lists %zu of the %d files\n", manifest.list(Kind::Mods).size(), files);
        return 1;
    }

    const fs::path curl_dir = root / "curl";
    const fs::path config_file = root / "curl.cfg";
    {
        std::ofstream cfg(config_file);
        for (const auto& e : manifest.list(Kind::Mods))
            cfg << "url = \"" << e.url << "\"\noutput = \"" << (curl_dir / e.rel).string() << "\"\n";
    }

    const auto paths = config::Paths::under(root / "launcher");
    std::vector<double> ours, ours_unflushed, curl, curl_synced;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(curl_dir);
        fs::create_directories(curl_dir);
        ::sync();  // each side starts with no dirty pages waiting for the disk
        double t = now();
        auto r = run_program({"curl", "-s", "-f", "-K", config_file.string()}, {}, 600);
        if (r.exit_code != 0) {
            std::fprintf(stderr, "curl failed: %s\n", r.output.c_str());
            return 1;
        }
        curl.push_back(now() - t);
        flush_all(curl_dir);  // our sync flushes every file before it vouches for it
        curl_synced.push_back(now() - t);

        fs::remove_all(paths.data_dir);
        ::sync();
        t = now();
        SyncEnv env{paths, site.origin(), &system_clock()};
        const SyncReport report = sync_modpack(manifest, Json::object(), env);
        ours.push_back(now() - t);
        if (report.downloaded != files) {
            std::fprintf(stderr, "sync downloaded %lld files\n", static_cast<long long>(report.downloaded));
            return 1;
        }

        fs::remove_all(paths.data_dir);
        ::sync();
        t = now();
        env.flush = [](const fs::path&) {};
        sync_modpack(manifest, Json::object(), env);
        ours_unflushed.push_back(now() - t);
    }

    const double o = median(ours), u = median(ours_unflushed), c = median(curl), cs = median(curl_synced);
    std::printf("%d files of %lld KiB, median of %d rounds\n", files, kib, rounds);
    std::printf("sync_modpack %.3f s (%.1f files/s), its flushes skipped %.3f s\n", o, files / o, u);
    std::printf("curl -K %.3f s, then an fsync of each of its files %.3f s\n", c, cs);
    std::printf("with the flushes: ratio (curl + fsync) / sync_modpack %.3f\n", cs / o);
    std::printf("ratio curl / sync_modpack %.3f, flushes skipped %.3f (1 = as fast as curl)\n", c / o, c / u);
    return 0;
}
