// The crash doctor on a 50 MiB game log (hours of play, the failure at the
// end): the time and the peak heap of gather + diagnose, against reading the
// file once (the time of a plain sequential read; the memory of holding it).
// Usage: bench_crash_doctor [mib=50] [rounds=7]
// gcc sees the replaced operator delete inlined into the standard
// allocators and takes its free() for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "doctor/doctor.h"

namespace {

// Bytes currently held through the replaced operator new. Both allocation and release count
// malloc_usable_size, so each block adds and later subtracts the same amount.
std::atomic<long long> live_bytes{0};
// The highest value live_bytes has reached since peak_of last reset it.
std::atomic<long long> peak_bytes{0};

// Raises the peak with a compare-exchange loop. A failed exchange reloads `peak`, and the loop
// stops once a value at least as large as `now` has been recorded, possibly by another thread.
void note_alloc(void* p) {
    const long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {}
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Peak heap above what was live when it started, in bytes.
template <class Fn>
long long peak_of(Fn fn) {
    // Resetting the peak to the current live total makes the result the extra heap that fn
    // reached, e.g. 2 MiB live before and 12 MiB at the highest point give 10 MiB.
    const long long base = live_bytes.load();
    peak_bytes = base;
    fn();
    return peak_bytes.load() - base;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Replacing the global new and delete routes every allocation through them, including the standard
// containers' allocations, into the counters.
void* operator new(std::size_t n) {
    // A zero-byte request still gets a distinct non-null pointer, as operator new must return.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // The usable size is subtracted before the block is freed, while it can still be asked.
    live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// The sized form ignores the given size and subtracts the usable size, exactly as the unsized form
// does.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace novrel::doctor;
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 50;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

    char tmpl[] = "/tmp/novrel-bench-doctor-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path game = root / "minecraft";
    fs::create_directories(game / "logs");
    const fs::path log = root / "latest_launch.log";
    {
        // What a long evening writes, with the warnings that name classes
        // and mods without being the failure, then the failure.
        const std::vector<std::string> lines = {
            "[21:14:03] [Server thread/INFO] [minecraft/MinecraftServer]: Zoé a rejoint la partie\n",
            "[21:14:03] [Render thread/WARN] [minecraft/ModelBakery]: Unable to load model: 'create:block/x' "
            "referenced "
            "from: create:belt#facing=north: java.io.FileNotFoundException: create:models/block/x.json\n",
            "[21:14:04] [Render thread/INFO] [net.minecraft.client.gui.components.ChatComponent/]: [CHAT] <Jean> salut "
            "tout le monde, qui vient au donjon ?\n",
            "[21:14:05] [Worker-Main-3/WARN] [mixin/]: Error loading class: net/optional/Thing "
            "(java.lang.ClassNotFoundException: net.optional.Thing)\n",
            "[21:14:05] [Server thread/WARN] [minecraft/MinecraftServer]: Can't keep up! Is the server overloaded? "
            "Running 2051ms or 41 ticks behind\n",
        };
        std::ofstream out(log, std::ios::binary);
        long long written = 0;
        // Cycles through the five lines until at least `mib` MiB are written, so the file slightly
        // exceeds that size; the failure is then appended as the last lines.
        for (std::size_t i = 0; written < mib * 1024 * 1024; ++i) {
            const std::string& l = lines[i % lines.size()];
            out << l;
            written += static_cast<long long>(l.size());
        }
        out << "[23:40:12] [Render thread/ERROR] [net.minecraftforge.fml.javafmlmod.FMLModContainer/LOADING]: Caught "
               "exception from Alex's Mobs (alexsmobs)\njava.lang.OutOfMemoryError: Java heap space\n";
    }
    std::printf("log: %s (%lld MiB)\n", log.c_str(), mib);
    // The log was written just now, so it falls after this cutoff, five minutes in the past, that
    // gather receives.
    const auto since = fs::file_time_type::clock::now() - std::chrono::minutes(5);

    std::vector<double> ours, baseline, ratios;
    long long ours_peak = 0, baseline_peak = 0;
    Kind kind = Kind::unknown;
    for (int r = 0; r < rounds; ++r) {
        double t = now();
        // Only the largest peak over all rounds is kept, and the printed kind comes from the last
        // round.
        ours_peak = std::max(ours_peak, peak_of([&] { kind = diagnose(gather(game, log, since), 1).kind; }));
        const double dt_ours = now() - t;

        t = now();
        {
            std::ifstream in(log, std::ios::binary);
            std::vector<char> buffer(1 << 20);
            // Reads in 1 MiB chunks. The condition also accepts a final short read that fails yet
            // has a positive gcount, so the whole file is consumed.
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {}
        }
        const double dt_read = now() - t;
        baseline_peak =
            std::max(baseline_peak, peak_of([&] {
                         std::ifstream in(log, std::ios::binary);
                         std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                         if (whole.empty()) std::abort();
                     }));
        ours.push_back(dt_ours);
        baseline.push_back(dt_read);
        // Each round's ratio pairs the diagnosis with the read taken right after it, so a change
        // in machine load between rounds affects both sides alike.
        ratios.push_back(dt_ours / dt_read);
        std::printf("round %d: diagnosis %.1f ms, one read %.1f ms\n", r + 1, dt_ours * 1e3, dt_read * 1e3);
    }
    std::printf("kind: %s\n", std::string(kind_name(kind)).c_str());
    std::printf("time: diagnosis %.1f ms (median of %d, min %.1f, max %.1f), one read of the file %.1f ms\n",
                median(ours) * 1e3, rounds, *std::min_element(ours.begin(), ours.end()) * 1e3,
                *std::max_element(ours.begin(), ours.end()) * 1e3, median(baseline) * 1e3);
    std::printf("peak heap: diagnosis %.1f MiB, the file held once %.1f MiB\n", ours_peak / 1048576.0,
                baseline_peak / 1048576.0);
    // The memory ratio divides the two largest peaks rather than taking a median, since only the
    // peaks were kept.
    std::printf("ratio (diagnosis / one read): time %.2f (%.2f-%.2f), memory %.2f\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                static_cast<double>(ours_peak) / static_cast<double>(baseline_peak));
    fs::remove_all(root);
    return 0;
}
