/*
 * Installs a version and its files: ensure_version_json resolves the version JSON chain, and
 * plan_version turns the result into a download Plan. The manifest is fetched at most once per
 * plan, and inheritsFrom is followed recursively, merging each child onto its resolved parent. The
 * Plan's first step downloads the client jar, libraries, native archives and logging config, then
 * extracts natives. A second step, added only when an asset index exists, downloads asset objects;
 * the index itself is fetched during planning. installed_versions lists version folders that
 * contain their own JSON.
 */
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
#include "plan_step.h"
#include "pool.h"

namespace gameinstall {

using detail::ensure_file_bytes;
using detail::file_job;
using detail::Job;
using novrel::Json;

namespace {

// The manifest is fetched fresh: the SHA-1 of a version JSON changes whenever
// the vendor republishes it.
std::vector<ManifestEntry> fetch_manifest(const Context& ctx) {
    const fs::path path = ctx.game_dir / "versions" / "version_manifest_v2.json";
    fs::create_directories(path.parent_path());
    // Fetched with no expected hash or size, since nothing is known in advance to check it
    // against.
    ctx.fetch(FetchRequest{ctx.hosts.version_manifest_url, path, std::nullopt, std::nullopt});
    auto bytes = novrel::read_file(path);
    if (!bytes) throw DownloadError("cannot read " + novrel::path_text(path));
    return parse_manifest(*bytes);
}

// Makes sure versions/<id>/<id>.json is in place (from the manifest when it
// lists the id, else an installed child) and returns the effective version.
Json ensure_version_json(std::string_view id, const Context& ctx, std::set<std::string>& seen,
                         std::optional<std::vector<ManifestEntry>>& manifest) {
    // The id becomes a path component, so it is validated before any path is built from it.
    check_plain_name(id);
    // Detects inheritance cycles. For example, A inheriting B inheriting A fails when A is
    // inserted a second time, and a version naming itself fails at once.
    if (!seen.insert(std::string(id)).second)
        throw InvalidMetadataError("version " + std::string(id) + " inherits from itself");
    const fs::path path = version_json_path(ctx.game_dir, id);
    // The manifest is shared across the recursion, so a whole inheritsFrom chain triggers at most
    // one fetch.
    if (!manifest) manifest = fetch_manifest(ctx);
    auto it = std::find_if(manifest->begin(), manifest->end(), [&](const ManifestEntry& e) { return e.id == id; });
    std::string bytes;
    if (it != manifest->end()) {
        ctx.callbacks.status("Download version " + std::string(id));
        // Checked against the manifest's SHA-1, so a stale local copy is replaced.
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
    // The file must name itself with the requested id; otherwise it is rejected.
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

// The Context is captured by reference in the natives step, so it must outlive running the
// returned Plan.
Plan plan_version(std::string_view id, const Context& ctx) {
    fs::create_directories(ctx.game_dir);
    std::set<std::string> seen;
    std::optional<std::vector<ManifestEntry>> manifest;
    const Json version = ensure_version_json(id, ctx, seen, manifest);

    // Everything is worked out before the first download, so a bad entry
    // stops the install before anything is written and the size is known.
    const std::vector<Library> libraries = resolve_libraries(version, ctx.env, ctx.hosts.libraries_url);
    const fs::path lib_root = ctx.game_dir / "libraries";
    auto files = std::make_shared<detail::Step>();
    files->status = "Download libraries for " + std::string(id);
    std::set<fs::path> planned;
    auto add = [&](fs::path path, Download d) {
        // Skips files that cannot be fetched (made by an installer step) and
        // duplicates, which would race on the same destination.
        if (d.url.empty() || !planned.insert(path).second) return;
        files->jobs.push_back(file_job(ctx, std::move(path), std::move(d)));
    };
    // The client jar is queued first, when the version declares one.
    if (auto client = client_download(version)) add(client_jar_path(ctx.game_dir, version), *client);
    auto natives = std::make_shared<std::vector<Library>>();
    for (const auto& lib : libraries) {
        if (lib.artifact) add(safe_join(lib_root, lib.artifact->path), lib.artifact->download);
        // Native archives are both downloaded and collected, to be extracted once all jobs of the
        // step are done.
        if (lib.native) {
            add(safe_join(lib_root, lib.native->path), lib.native->download);
            natives->push_back(lib);
        }
    }
    if (const auto logging = logging_config(version)) add(logging_config_path(ctx.game_dir, *logging), logging->file);
    if (!natives->empty())
        files->after = [&ctx, natives, lib_root, dir = natives_dir(ctx.game_dir, id), id = std::string(id)] {
            ctx.callbacks.status("Extract natives for " + id);
            // Emptied first: the natives of an earlier library version must not linger.
            fs::remove_all(dir);
            fs::create_directories(dir);
            for (const Library& lib : *natives)
                extract_natives(safe_join(lib_root, lib.native->path), dir, lib.extract_exclude);
        };
    Plan plan(ctx);
    plan.add(std::move(files));

    // Unlike the other files, the asset index is downloaded now, because its contents decide which
    // asset jobs exist.
    if (auto index = asset_index_ref(version)) {
        ctx.callbacks.status("Download asset index " + index->id);
        const fs::path index_path = ctx.game_dir / "assets" / "indexes" / novrel::path_from_text(index->id + ".json");
        const std::vector<AssetObject> objects = parse_asset_index(ensure_file_bytes(ctx, index_path, index->download));
        auto assets = std::make_shared<detail::Step>();
        assets->status = "Download assets for " + std::string(id);
        assets->jobs.reserve(objects.size());
        // Each object is verified by its hash and size.
        for (const auto& o : objects)
            assets->jobs.push_back(file_job(ctx, asset_object_path(ctx.game_dir, o),
                                            Download{asset_object_url(ctx.hosts.assets_url, o), o.hash, o.size}));
        plan.add(std::move(assets));
    }
    return plan;
}

void install_version(std::string_view id, const Context& ctx) { plan_version(id, ctx).run(); }

std::vector<InstalledVersion> installed_versions(const fs::path& game_dir) {
    std::vector<InstalledVersion> out;
    std::error_code ec;
    // A missing or unreadable versions folder sets ec, and the loop yields an empty list.
    for (const auto& entry : fs::directory_iterator(game_dir / "versions", ec)) {
        if (!entry.is_directory(ec)) continue;
        std::string id = novrel::path_text(entry.path().filename());
        fs::path json = entry.path() / novrel::path_from_text(id + ".json");
        // Folders without a matching <id>.json are skipped.
        if (fs::is_regular_file(json, ec)) out.push_back({id, json});
    }
    // Plain string order, so "1.10" sorts before "1.9".
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

}  // namespace gameinstall
