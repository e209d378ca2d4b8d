// Comparison of the manifest with the game directory: what to download, what
// to delete, what is already right.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "updater/hash_cache.h"
#include "updater/manifest.h"

namespace novrel::updater {

struct Plan {
    std::vector<std::pair<FileEntry, fs::path>> downloads;  // (file entry, destination)
    std::vector<fs::path> deletions;
    std::set<std::string> verified;  // manifest names found present and correct
    std::int64_t bytes_to_download = 0;
    std::string amorce_version;  // recorded after a successful execution; "" for none
    // Downloads that no later plan reads again (amorces): being present is
    // all that vouches for them, so they must be on the disk when they land.
    std::set<fs::path> unchecked;
};

// The content of the marker holding the amorces version installed last,
// without surrounding blanks; "" when missing or unreadable.
std::string amorce_version(const config::Paths& paths);

// Reads the disk and the cache, writes nothing to disk.
Plan build_plan(const Manifest& manifest, HashCache& cache, const config::Paths& paths, const StatusCb& status = {},
                const ProgressCb& progress = {}, bool shaders = false,
                const std::optional<std::set<std::string>>& only = std::nullopt);

}  // namespace novrel::updater
