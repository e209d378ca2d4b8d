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
#include <vector>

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

// The manifest list a file entry came from, in the order of checking and
// downloading.
enum class Kind { Mods, Shaderpacks, Datapacks, Tacz, Configs, Amorces };
inline constexpr std::array<Kind, 6> KINDS{Kind::Mods, Kind::Shaderpacks, Kind::Datapacks,
                                           Kind::Tacz, Kind::Configs,     Kind::Amorces};
// The list's key in the document: "mods", "shaderpacks", ...
std::string_view kind_key(Kind kind);

// One manifest list that mirrors a whole folder of the game directory.
struct Folder {
    Kind kind;
    std::string_view key;
    std::string_view pattern;  // "*.jar" or "*.zip"
    std::string_view label;    // the category's French display word
};

// Table order is the order of checking and downloading.
inline constexpr std::array<Folder, 4> FOLDERS{{
    {Kind::Mods, "mods", "*.jar", "mods"},
    {Kind::Shaderpacks, "shaderpacks", "*.zip", "shaders"},
    {Kind::Datapacks, "datapacks", "*.zip", "datapacks"},
    {Kind::Tacz, "tacz", "*.zip", "armes"},
}};

// Resolved from the current paths at each use.
fs::path folder_path(const Folder& folder, const config::Paths& paths);

// The document's list under `key`; anything but a list reads as an empty one.
const Json& manifest_list(const Json& manifest, std::string_view key);
// A setting or manifest scalar as text ("" for absent, null and containers).
std::string scalar_text(const Json& value);

// One file of the modpack. Values of the wrong JSON type read as absent.
struct FileEntry {
    Kind kind = Kind::Mods;
    std::string name;  // as written in the manifest
    fs::path rel;      // `name` as a relative path (_safe_rel)
    std::string url;   // "" when absent
    // "" when absent, null or empty; a value that is not text is kept as a
    // text that never equals a digest, so such a file is never taken as right.
    std::string sha1;
    std::int64_t size = 0;  // 0 when unknown

    // Reads one element of the list of `kind`; nothing when its name is not
    // usable (such entries are skipped everywhere).
    static std::optional<FileEntry> from_json(const Json& entry, Kind kind);
};

// A fetched manifest, read once: every usable file entry of every list, and
// the other fields the launcher reads. The document itself stays for the
// readers with rules of their own (the page's mod and shader lists, the
// shader choice).
struct Manifest {
    explicit Manifest(Json document);

    const std::vector<FileEntry>& list(Kind kind) const { return lists[static_cast<size_t>(kind)]; }

    Json json;
    std::array<std::vector<FileEntry>, KINDS.size()> lists;
    // "amorces_version" as text: "" for absent, null, empty or 0.
    std::string amorces_version;
    // "forge_version" as written, "" when absent or not text.
    std::string forge_version;
};

// GET `api_url` + "/launcher/manifest" on a quick session: two attempts for
// connection failures and time-outs, 0.8 s apart. Throws UpdateError
// "E-MAN-01" (unreachable, refused) or "E-MAN-02" (not a manifest), with the
// underlying failure nested as its cause.
Manifest fetch_manifest(const std::string& api_url, Clock& clock = system_clock());
// The website's answer read as a manifest; throws UpdateError "E-MAN-02".
Manifest parse_manifest(std::string_view body);

inline constexpr double MANIFEST_TTL_S = 60;

// The bridge's short-lived copy of the manifest. `held` and `fetched_at`
// belong to the caller and are read and replaced as one unit under
// `slot_mutex`; the fetch runs outside it, so two fetches may overlap and the
// later store wins. The held copy is answered while it is younger than
// MANIFEST_TTL_S (wall clock) unless `fresh`; a failed fetch passes its error
// on and leaves the held pair as it was.
std::shared_ptr<const Manifest> manifest_from_copy(std::shared_ptr<const Manifest>& held, double& fetched_at,
                                                   std::mutex& slot_mutex, bool fresh, Clock& clock,
                                                   const std::function<Manifest()>& fetch);

}  // namespace novrel::updater
