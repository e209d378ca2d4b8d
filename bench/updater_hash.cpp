// Comparison of a 300-file, 1 GiB modpack with the game directory:
//  - cold (empty hash cache) against `openssl sha1` of the same files;
//  - warm (valid cache) against a bare stat of the same files, with the bytes
//    the process read.
// Usage: bench_updater_hash [files=300] [total_mib=1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "platform/process.h"
#include "updater/file_stat.h"
#include "updater/sync_plan.h"

using namespace novrel;
using namespace novrel::updater;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Bytes this process has read through system calls (Linux).
long long read_chars() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 300;
    const long long total_mib = argc > 2 ? std::atoll(argv[2]) : 1024;
    const long long per_file = total_mib * 1024 * 1024 / files;

    char tmpl[] = "/tmp/novrel-bench-hash-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    auto paths = config::Paths::under(root);
    fs::create_directories(paths.mods_dir);

    std::printf("generating %d files of %lld bytes under %s\n", files, per_file, root.c_str());
    std::mt19937_64 rng(42);
    std::string block(1 << 20, '\0');
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("mod-" + std::to_string(i) + ".jar");
        std::ofstream out(paths.mods_dir / names.back(), std::ios::binary);
        for (long long left = per_file; left > 0;) {
            for (size_t k = 0; k < block.size(); k += 8) {
                auto v = rng();
                std::memcpy(block.data() + k, &v, 8);
            }
            auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(block.size())));
            out.write(block.data(), n);
            left -= n;
        }
    }

    // Baseline: openssl over the same files, in one process like our pass.
    std::vector<std::string> argv_ssl{"openssl", "sha1"};
    for (const auto& n : names) argv_ssl.push_back((paths.mods_dir / n).string());
    auto run_openssl = [&](std::string* out) {
        double t = now();
        auto r = run_program(argv_ssl, {}, 600);
        double dt = now() - t;
        if (r.exit_code != 0) {
            std::fprintf(stderr, "openssl failed: %s\n", r.output.c_str());
            std::exit(1);
        }
        if (out) *out = r.output;
        return dt;
    };
    std::string ssl_out;
    run_openssl(&ssl_out);  // warms the page cache for both sides

    // The manifest carries the digests openssl found.
    Json mods = Json::array();
    size_t pos = 0;
    for (const auto& n : names) {
        pos = ssl_out.find("= ", pos);
        std::string sha = ssl_out.substr(pos + 2, 40);
        pos += 2;
        mods.push_back({{"name", n}, {"sha1", sha}, {"size", per_file}, {"url", "https://example.invalid/" + n}});
    }
    const Manifest manifest(Json{{"mods", mods}});

    double best_ssl = 1e9, best_cold = 1e9;
    Plan plan;
    for (int round = 0; round < 3; ++round) {
        best_ssl = std::min(best_ssl, run_openssl(nullptr));
        fs::remove(paths.hash_cache_file);
        HashCache cache(paths.hash_cache_file);
        double t = now();
        plan = build_plan(manifest, cache, paths);
        best_cold = std::min(best_cold, now() - t);
        cache.save();
    }
    if (plan.verified.size() != names.size()) {
        std::fprintf(stderr, "verified %zu of %zu\n", plan.verified.size(), names.size());
        return 1;
    }

    // Warm: load the cache, compare, save (nothing to save).
    double best_warm = 1e9, best_stat = 1e9;
    long long warm_read = 0;
    const auto cache_size = static_cast<long long>(fs::file_size(paths.hash_cache_file));
    // Reading /proc/self/io is itself counted: measure that share once.
    long long probe = read_chars();
    const long long probe_cost = read_chars() - probe;
    for (int round = 0; round < 20; ++round) {
        long long before = read_chars();
        double t = now();
        HashCache cache(paths.hash_cache_file);
        Plan warm = build_plan(manifest, cache, paths);
        cache.save();
        best_warm = std::min(best_warm, now() - t);
        warm_read = read_chars() - before - cache_size - probe_cost;
        if (warm.verified.size() != names.size()) return 1;

        t = now();
        long long sink = 0;
        for (const auto& n : names) sink += stat_file(paths.mods_dir / n).size;
        best_stat = std::min(best_stat, now() - t);
        if (sink == 0) return 1;
    }

    std::printf("cold: ours %.3f s, openssl sha1 %.3f s, ratio %.3f (goal <= 1.1)\n", best_cold, best_ssl,
                best_cold / best_ssl);
    std::printf("warm: ours %.3f ms (goal < 5), bare stat %.3f ms, ratio %.2f; file bytes read %lld\n", best_warm * 1e3,
                best_stat * 1e3, best_warm / best_stat, warm_read);
    fs::remove_all(root);
    return 0;
}
