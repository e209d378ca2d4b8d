// Carrying a plan out: deletions, resumable verified downloads, the amorce
// marker and the config writers; plus the shader download and the mod list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "config/config.h"
#include "net/http.h"
#include "updater/durability.h"
#include "updater/hash_cache.h"
#include "updater/manifest.h"
#include "updater/sync_plan.h"

namespace novrel::updater {

// What a sync needs from outside: the data directory's paths, the website
// origin written into the skin loader's config, and the clock for pauses and
// speed samples.
struct SyncEnv {
    config::Paths paths;
    std::string website_url;
    Clock* clock = &system_clock();
    // Flushes downloaded files in the background; empty: the disk's own.
    Flusher flush = nullptr;
    // Every file of a run goes through one session, so its connections are
    // kept from file to file; none given: the run makes its own on `clock`.
    net::Session* http = nullptr;
    // A download without a byte for this long is cut and tried again.
    double stall_s = net::DOWNLOAD_STALL_S;
};

// Download speed and time left, smoothed so the display does not jump.
class Meter {
public:
    Meter(std::int64_t total, Clock& clock);
    // Counts `n` bytes; answers {"speed": bytes/s, "eta": seconds or null}.
    Json add(std::int64_t n);

    std::int64_t total;
    std::int64_t done = 0;
    double speed = 0;

private:
    Clock& clock_;
    double sample_at_;
    std::int64_t sample_done_ = 0;
};

struct SyncReport {
    std::int64_t downloaded = 0;  // planned downloads but the shader packs that failed
    std::int64_t deleted = 0;     // planned deletions, attempted
    std::int64_t verified = 0;    // distinct manifest names found right
    std::int64_t bytes = 0;       // counted by the meter, resumed and failed attempts included
    bool shaders = false;         // on, and no shader pack failed
    std::vector<std::string> shaders_failed;
};

// Throws UpdateError for a blocking failure.
SyncReport sync_modpack(const Manifest& manifest, const Json& settings, const SyncEnv& env, const StatusCb& status = {},
                        const ProgressCb& progress = {}, HashCache* cache = nullptr);

struct ShaderReport {
    std::int64_t downloaded = 0;
    std::int64_t deleted = 0;
    std::int64_t verified = 0;
    std::int64_t bytes = 0;
    std::vector<std::string> failed;
};

// The reports as the page receives them, keys in this order.
Json report_json(const SyncReport& report);
Json report_json(const ShaderReport& report);

ShaderReport download_shaderpacks(const Manifest& manifest, const SyncEnv& env, const StatusCb& status = {},
                                  const ProgressCb& progress = {}, HashCache* cache = nullptr);

struct ModState {
    std::string name;  // the last component of the entry's name
    std::int64_t size = 0;
    bool installed = false;
};

// One per usable "mods" entry, in manifest order.
std::vector<ModState> local_state(const Manifest& manifest, const config::Paths& paths, HashCache* cache = nullptr);

}  // namespace novrel::updater
