// A sync of 300 files of 100 KiB from the development site by `sync_modpack`
// (plan, downloads, flushes, config writers) against one `curl` process
// fetching the same 300 addresses over one kept connection ("-K" with
// url/output pairs). Many small files measure what each file costs beyond
// its bytes: connection set-up, the request, the landing and its flush. The
// flush of each file (which curl does not do) is measured apart: once with
// the sync's flushes skipped, once against curl followed by an fsync of each
// of its files.
// The mods are generated once by the site (--modpack-mods) and kept in
// NOVREL_BENCH_DATA (default: bench-data beside the build's bench folder).
// With --nginx, both sides fetch the files from Debian's nginx on loopback
// (nginx_server.h) instead of the site, whose own server is the slower one.
// Usage: bench_updater_sync_files [--nginx] [files=300] [kib=100] [rounds=5] [devsite binary]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_site.h"
#include "bench_stats.h"
#include "common/clock.h"
#include "common/files.h"
#include "nginx_server.h"
#include "platform/process.h"
#include "updater/sync_run.h"

using namespace novrel;
using namespace novrel::updater;
using novrel::bench::load;
using novrel::bench::median;
using novrel::bench::now;
using novrel::bench::peak_rss_kib;
using novrel::bench::spread;

namespace {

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
    std::vector<std::string> args;
    bool use_nginx = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--nginx")
            use_nginx = true;
        else
            args.emplace_back(argv[i]);
    }
    const int files = args.size() > 0 ? std::atoi(args[0].c_str()) : 300;
    const long long kib = args.size() > 1 ? std::atoll(args[1].c_str()) : 100;
    const int rounds = args.size() > 2 ? std::atoi(args[2].c_str()) : 5;
    const fs::path devsite = args.size() > 3 ? fs::path(args[3]) : bench::default_devsite();

    char tmpl[] = "/tmp/novrel-bench-sync-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    // The site generates the mods once and keeps them for the next runs.
    const std::int64_t bytes = static_cast<std::int64_t>(files) * kib * 1024;
    const char* env_data = std::getenv("NOVREL_BENCH_DATA");
    const std::string folder = "pack-" + std::to_string(files) + "x" + std::to_string(bytes);
    const fs::path data =
        fs::weakly_canonical(env_data ? fs::path(env_data) / folder : bench::self_dir() / ".." / "bench-data" / folder);
    fs::create_directories(data);

    bench::BenchSite site(devsite, root, data,
                          {"--modpack-mods", std::to_string(files), "--modpack-bytes", std::to_string(bytes)});
    if (!site.started()) return 1;

    // Only the generated files, so both sides fetch exactly the same set.
    const Json full = fetch_manifest(site.origin() + "/api").json;
    Json only = Json::object();
    only["mods"] = Json::array();
    for (const auto& e : full["mods"])
        if (e["name"].get<std::string>().rfind("many-", 0) == 0) only["mods"].push_back(e);

    // nginx serves a copy of the files at the same paths, fetched once.
    std::unique_ptr<bench::Nginx> nginx;
    if (use_nginx) {
        const fs::path www = root / "www";
        std::string warm;
        for (const auto& e : only["mods"]) {
            const std::string url = e["url"].get<std::string>();
            warm +=
                "url = \"" + url + "\"\noutput = \"" + (www / url.substr(site.origin().size() + 1)).string() + "\"\n";
        }
        write_file_atomic(root / "warm.cfg", warm);
        if (run_program({"curl", "-s", "-f", "--create-dirs", "-K", (root / "warm.cfg").string()}, {}, 600).exit_code !=
            0)
            return 1;
        bench::clean_up_on_signals(root);
        const fs::path program = bench::find_nginx(data.parent_path() / "nginx");
        if (program.empty()) return 1;
        fs::create_directories(root / "nginx");
        nginx = std::make_unique<bench::Nginx>(program, root / "nginx", www);
        if (!nginx->ready()) return 1;
        const std::string origin = "http://127.0.0.1:" + std::to_string(nginx->http_port());
        for (auto& e : only["mods"]) e["url"] = origin + e["url"].get<std::string>().substr(site.origin().size());
        std::printf("the files come from nginx at %s\n", origin.c_str());
    }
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
    std::vector<double> ours, ours_unflushed, curl, curl_synced, ratios, ratios_unflushed;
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
        ratios.push_back(curl.back() / ours.back());
        ratios_unflushed.push_back(curl.back() / ours_unflushed.back());
    }

    const double o = median(ours), u = median(ours_unflushed), c = median(curl), cs = median(curl_synced);
    std::printf("%d files of %lld KiB, medians of %d rounds (min-max), load %s\n", files, kib, rounds, load().c_str());
    std::printf("sync_modpack %.3f s (%s; %.1f files/s), its flushes skipped %.3f s (%s)\n", o, spread(ours).c_str(),
                files / o, u, spread(ours_unflushed).c_str());
    std::printf("curl -K %.3f s (%s), then an fsync of each of its files %.3f s\n", c, spread(curl).c_str(), cs);
    std::printf("with the flushes: ratio (curl + fsync) / sync_modpack %.3f\n", cs / o);
    std::printf("flushes skipped: ratio curl / sync_modpack %.3f (%s)\n", median(ratios_unflushed),
                spread(ratios_unflushed).c_str());
    std::printf("ratio curl / sync_modpack %.3f (%s; goal >= 0.9)\n", median(ratios), spread(ratios).c_str());
    return 0;
}
