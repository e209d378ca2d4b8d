// A bounded pool for the files of one step, reporting honest progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gameinstall/context.h"
#include "gameinstall/version.h"

namespace gameinstall::detail {

struct Job {
    std::int64_t weight = 1;  // units this job adds to the progress when it succeeds
    std::function<void()> work;
    // When set, runs before any `work`: true when the file is already good,
    // which completes the job without running `work`.
    std::function<bool()> check;
};

// Announces the total weight with setMax before any job starts. Then runs
// every job's check on one thread per processor (checks hash files: more
// threads than processors only contend), then the work of the jobs left on
// at most `concurrency` threads, in the jobs' order. Meanwhile the calling
// thread reports the sum of the weights of the completed jobs, only ever
// growing, a few times a second and once at the end. After the first failure
// no new check or work starts; the running ones finish and that failure is
// rethrown unchanged.
void run_jobs(const std::vector<Job>& jobs, int concurrency, const Callbacks& callbacks);

// True when `path` is a regular file matching `d` (SHA-1 when given, else the
// size when given, else mere presence). A file of the wrong size is not read.
bool file_matches(const std::filesystem::path& path, const Download& d);
bool file_matches(const std::filesystem::path& path, std::string_view sha1, std::optional<std::int64_t> size);

// Fetches `d` to `path` unconditionally (its folder is created).
void fetch_file(const Context& ctx, const std::filesystem::path& path, const Download& d);

// Keeps `path` when it matches `d`, else fetches it. True when it fetched.
bool ensure_file(const Context& ctx, const std::filesystem::path& path, const Download& d);

// As ensure_file, then gives the file's bytes: a file that is checked and
// then parsed is read once.
std::string ensure_file_bytes(const Context& ctx, const std::filesystem::path& path, const Download& d);

}  // namespace gameinstall::detail
