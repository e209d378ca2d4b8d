// A bounded pool for the files of one step, reporting honest progress in
// bytes on one count shared by every step of an installation.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gameinstall/context.h"
#include "gameinstall/version.h"

namespace gameinstall::detail {

// What a job tells while it runs, from its worker thread.
struct JobReport {
    // Bytes of the file done so far in the current attempt; a new attempt
    // starts again from its first byte (or from a kept prefix).
    std::function<void(std::int64_t at)> at;
    // A status line, shown from the calling thread (a file being
    // extracted, a slow connection retried).
    std::function<void(const std::string&)> note;
};

struct Job {
    std::int64_t weight = 1;  // bytes this job adds to the count once it is done
    // Fetches or makes the file, telling its bytes as they arrive (never
    // counted beyond `weight`).
    std::function<void(const JobReport& report)> work;
    // When set, runs before any `work`: true when the file is already good,
    // which completes the job without running `work`.
    std::function<bool()> check;
    // The file the job makes and the bytes it takes on the disk, for a cheap
    // look (no digest) at what is still missing; empty: nothing to look at.
    std::filesystem::path dest;
    std::int64_t disk = 0;
};

// One count for a whole installation. Workers add to it from any thread; the
// calling thread alone reports, so every callback runs on it.
class Tally {
public:
    explicit Tally(const Callbacks& callbacks) : callbacks_(callbacks) {}

    void announce(std::int64_t total);  // setMax, once, before any progress

    void add(std::int64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
    void received(std::int64_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }
    // A status line from a worker, shown by the next report.
    void note(std::string status);
    void file_verified() { verified_.fetch_add(1, std::memory_order_relaxed); }
    void file_fetched() { fetched_.fetch_add(1, std::memory_order_relaxed); }

    // On the calling thread: what changed since the last report.
    void report();
    void status(const std::string& raw) { callbacks_.status(raw); }

    std::int64_t verified() const { return verified_.load(); }
    std::int64_t fetched() const { return fetched_.load(); }

private:
    const Callbacks& callbacks_;
    std::int64_t total_ = 0;
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> received_{0};
    std::int64_t reported_done_ = -1;
    std::int64_t reported_received_ = 0;
    std::atomic<std::int64_t> verified_{0};
    std::atomic<std::int64_t> fetched_{0};
    std::mutex notes_mutex_;
    std::vector<std::string> notes_;
};

// Runs every job's check on one thread per processor (checks hash files: more
// threads than processors only contend), then the work of the jobs left on
// at most `concurrency` threads, in the jobs' order: 8 at once until the
// process is seen waiting on the network, then all. Meanwhile the calling
// thread reports the tally a few times a second and once at the end. After
// the first failure no new check or work starts; the running ones finish and
// that failure is rethrown unchanged.
void run_jobs(const std::vector<Job>& jobs, int concurrency, Tally& tally);

// True when `path` is a regular file matching `d` (SHA-1 when given, else the
// size when given, else mere presence). A file of the wrong size is not read.
bool file_matches(const std::filesystem::path& path, const Download& d);
bool file_matches(const std::filesystem::path& path, std::string_view sha1, std::optional<std::int64_t> size);

// Fetches `d` to `path` unconditionally (its folder is created), telling its
// bytes and notes to `report` when given.
void fetch_file(const Context& ctx, const std::filesystem::path& path, const Download& d,
                const JobReport* report = nullptr);

// Keeps `path` when it matches `d`, else fetches it. True when it fetched.
bool ensure_file(const Context& ctx, const std::filesystem::path& path, const Download& d);

// As ensure_file, then gives the file's bytes: a file that is checked and
// then parsed is read once.
std::string ensure_file_bytes(const Context& ctx, const std::filesystem::path& path, const Download& d);

// A job for the file `d` at `path`: checked against its SHA-1, fetched when
// it does not match, weighed by its published size.
Job file_job(const Context& ctx, std::filesystem::path path, Download d);

}  // namespace gameinstall::detail
