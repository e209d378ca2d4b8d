#include "gameinstall/install.h"

#include <algorithm>
#include <memory>
#include <set>

#include "common/files.h"
#include "common/path_text.h"
#include "gameinstall/errors.h"
#include "gameinstall/natives.h"
#include "gameinstall/paths.h"
#include "gameinstall/version.h"
#include "metadata_util.h"
#include "pool.h"

namespace gameinstall {

using detail::ensure_file_bytes;
using detail::fetch_file;
using detail::file_matches;
using detail::Job;
using detail::run_jobs;
using novrel::Json;

namespace {

std::int64_t weight(const Download& d) { return std::max<std::int64_t>(d.size.value_or(1), 1); }

Job file_job(const Context& ctx, fs::path path, Download d) {
    const std::int64_t w = weight(d);
    auto file = std::make_shared<const std::pair<fs::path, Download>>(std::move(path), std::move(d));
    return Job{w, [&ctx, file] { fetch_file(ctx, file->first, file->second); },
               [file] { return file_matches(file->first, file->second); }};
}

// The manifest is fetched fresh: the SHA-1 of a version JSON changes whenever
// the vendor republishes it.
std::vector<ManifestEntry> fetch_manifest(const Context& ctx) {
    const fs::path path = ctx.game_dir / "versions" / "version_manifest_v2.json";
    fs::create_directories(path.parent_path());
    ctx.fetch(FetchRequest{ctx.hosts.version_manifest_url, path, std::nullopt, std::nullopt});
    auto bytes = novrel::read_file(path);
    if (!bytes) throw DownloadError("cannot read " + novrel::path_text(path));
    return parse_manifest(*bytes);
}

// Makes sure versions/<id>/<id>.json is in place (from the manifest when it
// lists the id, else an installed child) and returns the effective version.
Json ensure_version_json(std::string_view id, const Context& ctx, std::set<std::string>& seen,
                         std::optional<std::vector<ManifestEntry>>& manifest) {
    check_plain_name(id);
    if (!seen.insert(std::string(id)).second)
        throw InvalidMetadataError("version " + std::string(id) + " inherits from itself");
    const fs::path path = version_json_path(ctx.game_dir, id);
    if (!manifest) manifest = fetch_manifest(ctx);
    auto it = std::find_if(manifest->begin(), manifest->end(), [&](const ManifestEntry& e) { return e.id == id; });
    std::string bytes;
    if (it != manifest->end()) {
        ctx.callbacks.status("Download version " + std::string(id));
        bytes = ensure_file_bytes(ctx, path, Download{it->url, it->sha1, std::nullopt});
    } else {
        // A loader's version is not in the vendor's manifest; it is installed
        // by its own installer and only re-checked here.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) throw VersionNotFoundError("Version " + std::string(id) + " not found");
        auto local = novrel::read_file(path);
        if (!local) throw DownloadError("cannot read " + novrel::path_text(path));
        bytes = std::move(*local);
    }
    Json doc = parse_version_json(bytes);
    if (doc["id"].get<std::string>() != id)
        throw InvalidMetadataError("version JSON of " + std::string(id) + " names itself " +
                                   doc["id"].get<std::string>());
    if (auto parent = doc.find("inheritsFrom"); parent != doc.end() && parent->is_string())
        return merge_versions(doc, ensure_version_json(parent->get<std::string>(), ctx, seen, manifest));
    return doc;
}

}  // namespace

fs::path natives_dir(const fs::path& game_dir, std::string_view id) {
    check_plain_name(id);
    return game_dir / "versions" / novrel::path_from_text(id) / "natives";
}

void install_version(std::string_view id, const Context& ctx) {
    fs::create_directories(ctx.game_dir);
    std::set<std::string> seen;
    std::optional<std::vector<ManifestEntry>> manifest;
    const Json version = ensure_version_json(id, ctx, seen, manifest);

    // Everything is worked out before the first download, so a bad entry
    // stops the install before anything is written and the maximum is known.
    const std::vector<Library> libraries = resolve_libraries(version, ctx.env, ctx.hosts.libraries_url);
    const fs::path lib_root = ctx.game_dir / "libraries";
    std::vector<Job> jobs;
    std::set<fs::path> planned;
    auto add = [&](fs::path path, Download d) {
        // Skips files that cannot be fetched (made by an installer step) and
        // duplicates, which would race on the same destination.
        if (d.url.empty() || !planned.insert(path).second) return;
        jobs.push_back(file_job(ctx, std::move(path), std::move(d)));
    };
    if (auto client = client_download(version)) add(client_jar_path(ctx.game_dir, version), *client);
    std::vector<const Library*> natives;
    for (const auto& lib : libraries) {
        if (lib.artifact) add(safe_join(lib_root, lib.artifact->path), lib.artifact->download);
        if (lib.native) {
            add(safe_join(lib_root, lib.native->path), lib.native->download);
            natives.push_back(&lib);
        }
    }
    const auto logging = logging_config(version);
    if (logging) add(logging_config_path(ctx.game_dir, *logging), logging->file);
    ctx.callbacks.status("Download libraries for " + std::string(id));
    run_jobs(jobs, ctx.concurrency, ctx.callbacks);

    if (!natives.empty()) {
        ctx.callbacks.status("Extract natives for " + std::string(id));
        const fs::path dir = natives_dir(ctx.game_dir, id);
        // Emptied first: the natives of an earlier library version must not linger.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<Job> extract;
        for (const Library* lib : natives)
            extract.push_back(Job{weight(lib->native->download),
                                  [lib, &lib_root, &dir] {
                                      extract_natives(safe_join(lib_root, lib->native->path), dir,
                                                      lib->extract_exclude);
                                  },
                                  {}});
        run_jobs(extract, 1, ctx.callbacks);
    }

    if (auto index = asset_index_ref(version)) {
        ctx.callbacks.status("Download asset index " + index->id);
        const fs::path index_path = ctx.game_dir / "assets" / "indexes" / novrel::path_from_text(index->id + ".json");
        const std::vector<AssetObject> objects = parse_asset_index(ensure_file_bytes(ctx, index_path, index->download));
        // Paths and addresses are made inside the jobs, on the workers: a
        // verify pass checks thousands of objects and fetches few.
        std::vector<Job> assets;
        assets.reserve(objects.size());
        for (const auto& o : objects)
            assets.push_back(
                Job{std::max<std::int64_t>(o.size, 1),
                    [&ctx, &o] {
                        fetch_file(ctx, asset_object_path(ctx.game_dir, o),
                                   Download{asset_object_url(ctx.hosts.assets_url, o), o.hash, o.size});
                    },
                    [&ctx, &o] { return file_matches(asset_object_path(ctx.game_dir, o), o.hash, o.size); }});
        ctx.callbacks.status("Download assets for " + std::string(id));
        run_jobs(assets, ctx.concurrency, ctx.callbacks);
    }
    ctx.callbacks.status("Installation complete");
}

std::vector<InstalledVersion> installed_versions(const fs::path& game_dir) {
    std::vector<InstalledVersion> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(game_dir / "versions", ec)) {
        if (!entry.is_directory(ec)) continue;
        std::string id = novrel::path_text(entry.path().filename());
        fs::path json = entry.path() / novrel::path_from_text(id + ".json");
        if (fs::is_regular_file(json, ec)) out.push_back({id, json});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

}  // namespace gameinstall
