// The launcher's self-update of a 200 MB release over HTTPS from the
// development site, against a 2 MB one in the same run: the peak resident
// memory must not follow the download's size (streamed in 64 KiB pieces).
// Usage: bench_updater_self_update [mib=200] [devsite binary]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_site.h"
#include "bench_stats.h"
#include "net/http.h"
#include "updater/self_update.h"

using namespace novrel;
using namespace novrel::updater;
using novrel::bench::load;
using novrel::bench::median;
using novrel::bench::now;
using novrel::bench::peak_rss_kib;
using novrel::bench::spread;

int main(int argc, char** argv) {
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 200;
    const fs::path devsite = argc > 2 ? fs::path(argv[2]) : bench::default_devsite();
    char tmpl[] = "/tmp/novrel-bench-maj-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "data");
    const fs::path ca = root / "ca.pem";
    // The site serves HTTPS and writes its CA certificate to ca.pem. The variable below is set
    // with overwrite on, before either run.
    bench::BenchSite site(devsite, root, root / "data", {"--tls", "--tls-ca", ca.string()});
    if (!site.started()) return 1;
    ::setenv("NOVREL_TEST_CA_FILE", ca.c_str(), 1);

    // Each call has the site create a launcher file of the given size, then applies it as an
    // update with that url and sha256 and returns the seconds taken. A result without ok is
    // reported, but its time is still returned.
    auto run = [&](const std::string& name, long long bytes) -> double {
        net::Session http = net::quick_session();
        Json file = http.post_json(site.origin() + "/_admin/launcher_file",
                                   Json{{"name", name}, {"kind", "exe"}, {"size", bytes}}, {5, 600})
                        .json();
        // An empty placeholder executable stands in for the installed launcher, and start returns
        // true without starting anything.
        LauncherSelf self;
        self.os_key = "windows";
        self.packaged = true;
        fs::create_directories(root / "app");
        self.executable = root / "app" / "NOVREL.exe";
        {
            std::FILE* f = std::fopen(self.executable.c_str(), "wb");
            if (f) std::fclose(f);
        }
        self.start = [](const std::vector<std::string>&, const fs::path&) { return true; };
        double t0 = now();
        Json result = apply_launcher_update(Json{{"version", "9.0"}, {"url", file["url"]}, {"sha256", file["sha256"]}},
                                            nullptr, self);
        double took = now() - t0;
        if (!result.value("ok", false)) std::fprintf(stderr, "%s: %s\n", name.c_str(), result.dump().c_str());
        // Removing app lets each run start from the same state.
        fs::remove_all(root / "app");
        return took;
    };

    // The small run goes first so that the reading after it is the baseline for the reading after
    // the big one. 2 << 20 is 2 MiB, and the default 200 << 20 is 200 MiB.
    run("petit.exe", 2 << 20);
    long small_kib = peak_rss_kib();
    double took = run("gros.exe", mib << 20);
    long big_kib = peak_rss_kib();
    std::printf("self-update of %lld MiB over HTTPS: %.1f s (%.0f MiB/s)\n", mib, took, mib / took);
    // A ratio near 1.00 means the peak memory did not follow the download's size.
    std::printf("peak RSS after 2 MiB: %ld KiB; after %lld MiB: %ld KiB; growth %ld KiB (ratio %.2f)\n", small_kib, mib,
                big_kib, big_kib - small_kib, static_cast<double>(big_kib) / small_kib);
    return 0;
}
