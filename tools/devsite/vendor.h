// The vendor mirror's content store: every served path under /vendor maps to
// bytes kept in memory or to a file on disk (the JDK is served in place).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/json.h"
#include "site.h"

namespace devsite::vendor {

struct Content {
    std::shared_ptr<const std::string> bytes;  // or
    fs::path file;                             // served from disk
    std::string type = "application/octet-stream";
};

struct Store {
    std::string base;                      // origin + "/vendor"
    std::map<std::string, Content> paths;  // path below /vendor, starting with "/"

    // Serves `bytes` at `path`; returns {sha1, size, url}.
    novrel::Json put(const std::string& path, std::string bytes, std::string type = "application/octet-stream");
};

// Adds java-runtime-gamma for "linux" built from this machine's JDK; returns
// the index entry list for it (empty when no JDK is found).
novrel::Json add_jdk_runtime(Store& store, const fs::path& data_dir);

// The same for the runtime laid out in `home`, served under
// "/runtime/<platform>/"; the index entry list for it.
novrel::Json add_runtime(Store& store, const fs::path& data_dir, const fs::path& home, const std::string& platform);

// The 1.20.1 version with every file at its real size, generated once under
// DATA/real-sizes; `runtime_index` gets the entry list of a runtime of real
// sizes (which cannot run).
// With `every` > 1, only every N-th asset object, library and runtime file.
novrel::Json add_real_game(Store& store, const fs::path& data_dir, novrel::Json& runtime_index, int every = 1);

}  // namespace devsite::vendor
