// The vendor's version metadata: the manifest, version JSONs with
// "inheritsFrom" merging, libraries after rules, argument lists, the client
// jar, the logging configuration and the asset index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "gameinstall/rules.h"

namespace gameinstall {

namespace fs = std::filesystem;
using novrel::Json;

// A file published with its checksum. sha1 is empty and size absent when the
// metadata gives none.
struct Download {
    std::string url;
    std::string sha1;
    std::optional<std::int64_t> size;
};

// --- Manifest ---------------------------------------------------------------

struct ManifestEntry {
    std::string id;
    std::string type;
    std::string url;
    std::string sha1;  // of the version JSON's exact bytes; empty in the v1 form
};

// Throws InvalidMetadataError when the bytes are not a manifest.
std::vector<ManifestEntry> parse_manifest(std::string_view bytes);

// --- Version JSON -------------------------------------------------------------

// Parses a version JSON; throws InvalidMetadataError.
Json parse_version_json(std::string_view bytes);

// The effective version of `child` over its already merged `parent`:
// child's id/type/times; child's value for the other top-level fields when
// it has them ("logging": {} included); libraries child first, a later entry
// with an already seen group:artifact[:classifier] dropped; argument lists
// parent's then child's. "inheritsFrom" is removed.
Json merge_versions(const Json& child, const Json& parent);

// versions/<id>/<id>.json under the game directory.
fs::path version_json_path(const fs::path& game_dir, std::string_view id);

// Reads versions/<id>/<id>.json and merges its parents recursively.
// Throws VersionNotFoundError when a file in the chain is missing and
// InvalidMetadataError for a cycle or bad JSON.
Json load_version(const fs::path& game_dir, std::string_view id);

// --- Libraries ----------------------------------------------------------------

struct LibraryFile {
    std::string path;   // relative to libraries/, '/'-separated, checked safe
    Download download;  // url empty: not downloadable (made by an installer step)
};

struct Library {
    std::string name;                          // Maven coordinate as written
    std::optional<LibraryFile> artifact;       // goes on the class path
    std::optional<LibraryFile> native;         // legacy classifier jar, unpacked at install
    std::vector<std::string> extract_exclude;  // entry-name prefixes not unpacked
};

// The libraries that apply on `env`, in order. `libraries_url` is the base
// for entries without download data (their "url" field wins when present).
// Legacy "natives" maps pick the OS's classifier with ${arch} = 32 or 64.
// Throws InvalidMetadataError / UnsafePathError for bad entries.
std::vector<Library> resolve_libraries(const Json& version, const Environment& env, std::string_view libraries_url);

// --- Arguments ----------------------------------------------------------------

// The strings of a modern argument list ("arguments.game" or ".jvm") whose
// rules allow them on `env`, in order, placeholders not yet substituted.
// A null list gives nothing.
std::vector<std::string> resolve_arguments(const Json& list, const Environment& env);

// A legacy "minecraftArguments" string split on single spaces.
std::vector<std::string> split_legacy_arguments(std::string_view text);

// Replaces every "${name}" for which `lookup` gives a value; unknown names
// stay as written.
std::string substitute(std::string_view text,
                       const std::function<std::optional<std::string>(std::string_view)>& lookup);

// --- Client jar, logging, assets ----------------------------------------------

// "downloads.client" of the effective version; nothing when absent.
std::optional<Download> client_download(const Json& version);

// versions/<jar or id>/<jar or id>.jar
fs::path client_jar_path(const fs::path& game_dir, const Json& version);

struct LoggingConfig {
    std::string argument;  // e.g. "-Dlog4j.configurationFile=${path}"
    std::string id;        // file name, checked safe
    Download file;
};

// "logging.client" with its file; nothing when absent or empty.
std::optional<LoggingConfig> logging_config(const Json& version);

// assets/log_configs/<id>
fs::path logging_config_path(const fs::path& game_dir, const LoggingConfig& config);

struct AssetIndexRef {
    std::string id;
    Download download;
};

// "assetIndex"; nothing when absent.
std::optional<AssetIndexRef> asset_index_ref(const Json& version);

struct AssetObject {
    std::string hash;  // 40 lower-case hex digits
    std::int64_t size = 0;
};

// The distinct objects of an asset index (several names may share a hash).
// Throws InvalidMetadataError for a hash that is not 40 hex digits or a
// negative size.
std::vector<AssetObject> parse_asset_index(std::string_view bytes);

// assets/objects/<first two>/<hash>
fs::path asset_object_path(const fs::path& game_dir, const AssetObject& object);
// <assets_url>/<first two>/<hash>
std::string asset_object_url(std::string_view assets_url, const AssetObject& object);

}  // namespace gameinstall
