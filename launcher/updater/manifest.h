// The modpack manifest: its shared types, the managed folders, usable names,
// the fetch from the website and the bridge's short-lived copy of it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/path_text.h"
#include "config/config.h"

namespace novrel::updater {

namespace fs = std::filesystem;

// One French status line.
using StatusCb = std::function<void(const std::string&)>;
// Phase ("hash" or "download"), bytes done, bytes total, info map.
using ProgressCb = std::function<void(const std::string&, std::int64_t, std::int64_t, const Json&)>;

// One manifest list that mirrors a whole folder of the game directory.
struct Folder {
    std::string_view key;
    std::string_view pattern;  // "*.jar" or "*.zip"
    std::string_view label;    // the category's French display word
};

// Table order is the order of checking and downloading.
inline constexpr std::array<Folder, 4> _FOLDERS{{
    {"mods", "*.jar", "mods"},
    {"shaderpacks", "*.zip", "shaders"},
    {"datapacks", "*.zip", "datapacks"},
    {"tacz", "*.zip", "armes"},
}};

// Resolved from the current paths at each use.
fs::path folder_path(const Folder& folder, const config::Paths& paths);

// Whether `name` matches a "*.ext" pattern; letter case is ignored on Windows.
#ifdef _WIN32
inline constexpr bool PATTERN_IGNORES_CASE = true;
#else
inline constexpr bool PATTERN_IGNORES_CASE = false;
#endif
bool _matches_pattern(std::string_view name, std::string_view pattern, bool ignore_case = PATTERN_IGNORES_CASE);

// A manifest "name" as a relative path under its folder, or nothing when it
// could lead elsewhere: empty, rooted, a drive or UNC prefix, a ".." (or a
// component of only dots and blanks, which Windows folds into ".."), a
// backslash, a NUL or another control character. "." components are dropped.
std::optional<fs::path> _safe_rel(std::string_view name);

// Typed reads of manifest values; the wrong JSON type counts as absent.
const Json& manifest_list(const Json& manifest, std::string_view key);  // always an array
std::string entry_text(const Json& entry, std::string_view key);        // "" when absent or null
std::int64_t entry_size(const Json& entry);                             // 0 when unknown
// "sha1" as text; a value of another type never equals a digest.
std::string entry_sha1(const Json& entry);
// A setting or manifest scalar as text ("" for absent, null and containers).
std::string scalar_text(const Json& value);

// Bytes of the manifest's "amorces_version"; "" for absent, null, empty or 0.
std::string amorces_version_text(const Json& manifest);

// GET `api_url` + "/launcher/manifest" on a quick session: two attempts for
// connection failures and time-outs, 0.8 s apart. Throws UpdateError
// "E-MAN-01" (unreachable, refused) or "E-MAN-02" (not a manifest), with the
// underlying failure nested as its cause.
Json fetch_manifest(const std::string& api_url, Clock& clock = system_clock());

// A fetched manifest, held whole and shared read-only by the bridge.
struct Manifest : Json {
    explicit Manifest(Json json) : Json(std::move(json)) {}
};

inline constexpr double MANIFEST_TTL_S = 60;

// The bridge's short-lived copy of the manifest. `held` and `fetched_at`
// belong to the caller and are read and replaced as one unit under
// `slot_mutex`; the fetch runs outside it, so two fetches may overlap and the
// later store wins. The held copy is answered while it is younger than
// MANIFEST_TTL_S (wall clock) unless `fresh`; a failed fetch passes its error
// on and leaves the held pair as it was.
std::shared_ptr<const Manifest> manifest_from_copy(std::shared_ptr<const Manifest>& held, double& fetched_at,
                                                   std::mutex& slot_mutex, bool fresh, Clock& clock,
                                                   const std::function<Json()>& fetch);

}  // namespace novrel::updater
