// The sync's own steps, shared with its tests and benchmarks. Nothing
// outside this module includes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "net/http.h"
#include "updater/durability.h"
#include "updater/hash_cache.h"
#include "updater/manifest.h"
#include "updater/sync_plan.h"
#include "updater/sync_run.h"

namespace novrel::updater {

// Downloads `entry` to `dest` through "<dest>.part" on `http`, in at most
// three attempts: resumes with "Range", checks the SHA-1, renames into place.
// Throws UpdateError "E-DL-01" (network, refused address) or "E-DL-02" (wrong
// digest three times); file-system errors leave at once. With `durable`, the
// verified file lands unflushed and its flush is queued there; without, it is
// flushed before the rename. A transfer without a byte for `stall_s` seconds
// is cut and tried again, telling `status` so.
void _download(const FileEntry& entry, const fs::path& dest, const std::function<void(std::int64_t)>& counter,
               net::Session& http, Clock& clock, Durability* durable = nullptr, const StatusCb& status = {},
               double stall_s = net::DOWNLOAD_STALL_S);

struct ExecuteResult {
    std::vector<std::string> failed_shaderpacks;
    std::int64_t bytes = 0;
};
ExecuteResult _execute_plan(const Plan& plan, HashCache& cache, const SyncEnv& env, const StatusCb& status = {},
                            const ProgressCb& progress = {});

}  // namespace novrel::updater
