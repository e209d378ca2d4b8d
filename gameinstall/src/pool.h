// A bounded pool for the files of one step, reporting honest progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gameinstall/context.h"
#include "gameinstall/version.h"

namespace gameinstall::detail {

struct Job {
    std::int64_t weight = 1;  // units this job adds to the progress when it succeeds
    std::function<void()> work;
};

// Runs `jobs` on at most `concurrency` threads. Announces the total weight
// with setMax before any job starts, then the sum of the weights of the
// finished jobs, only ever growing, from the calling thread. After the first
// failure no new job starts; the running ones finish and that failure is
// rethrown unchanged.
void run_jobs(const std::vector<Job>& jobs, int concurrency, const Callbacks& callbacks);

// True when `path` is a regular file matching `d` (SHA-1 when given, else the
// size when given, else mere presence).
bool file_matches(const std::filesystem::path& path, const Download& d);

// Keeps `path` when it matches `d`, else fetches it. True when it fetched.
bool ensure_file(const Context& ctx, const std::filesystem::path& path, const Download& d);

}  // namespace gameinstall::detail
