/*
 * Compares the manifest with the game directory and builds a Plan, writing nothing to disk.
 * build_plan first walks the folder rows, queuing each single-component entry for a hash check and
 * listing unlisted files that match the row's pattern as deletions. Without `only` it then adds
 * the config entries and the amorces, which are downloaded when missing or, after a version
 * change, again under "xaero". Finally it stats every queued file to get a byte total for
 * progress, and hashes each one through the HashCache. A file that is missing, wrong or unreadable
 * becomes a download.
 */
#include "updater/sync_plan.h"
#include "updater/sync_plan_internal.h"

#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "updater/file_stat.h"
#include "updater/manifest.h"
#include "updater/manifest_internal.h"

namespace novrel::updater {

namespace {

// Paths built the same way compare by their normalised text.
std::string same_key(const fs::path& p) { return path_text(p.lexically_normal()); }

// Entries whose relative path has more than one component (e.g. "sub/a.jar" counts 2) are skipped
// by the folder rows.
size_t component_count(const fs::path& rel) { return static_cast<size_t>(std::distance(rel.begin(), rel.end())); }

// A filesystem error yields a value-initialised FileStat instead of aborting the plan; build_plan
// then downloads the file unless it reads as regular.
FileStat stat_quiet(const fs::path& p) {
    try {
        return stat_file(p);
    } catch (const fs::filesystem_error&) {
        return {};
    }
}

// Items directly in `folder` matching `pattern` and not in `keep`, in listing order.
void surplus(const fs::path& folder, std::string_view pattern, const std::set<std::string>& keep,
             std::vector<fs::path>& out) {
    // The error_code overloads keep a missing or unlistable folder from throwing; is_directory
    // answers false on error.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    // Matches are gathered apart so that a listing error midway discards them all (see the check
    // after the loop) rather than deleting a partial list.
    std::vector<fs::path> found;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        if (_matches_pattern(name, pattern) && !keep.count(name)) found.push_back(it->path());
    }
    if (ec) return;  // a folder that cannot be listed contributes nothing
    out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

fs::path _repere_amorce(const config::Paths& paths) { return paths.minecraft_dir / "xaero" / ".novrel_amorce_version"; }

std::string amorce_version(const config::Paths& paths) {
    // A missing or non-UTF-8 marker gives "", which differs from any non-empty manifest version,
    // so the amorces are redone.
    auto text = read_file(_repere_amorce(paths));
    if (!text || !is_valid_utf8(*text)) return {};
    return std::string(trim(*text));
}

Plan build_plan(const Manifest& manifest, HashCache& cache, const config::Paths& paths, const StatusCb& status,
                const ProgressCb& progress, bool shaders, const std::optional<std::set<std::string>>& only) {
    Plan plan;
    std::vector<std::pair<const FileEntry*, fs::path>> to_check;

    for (const Folder& row : FOLDERS) {
        // With `only` set, the configs and amorces below are skipped as well, so e.g.
        // {"shaderpacks"} touches nothing else.
        if (only && !only->count(std::string(row.key))) continue;
        // Shader packs off: the row is skipped whole, so surplus packs are not deleted either.
        if (row.kind == Kind::Shaderpacks && !shaders) continue;
        fs::path folder = folder_path(row, paths);
        std::set<std::string> wanted;
        for (const FileEntry& entry : manifest.list(row.kind)) {
            if (component_count(entry.rel) != 1) continue;
            wanted.insert(path_text(entry.rel));
            to_check.emplace_back(&entry, folder / entry.rel);
        }
        // `wanted` holds bare file names, matching what surplus compares.
        surplus(folder, row.pattern, wanted, plan.deletions);
    }

    if (!only) {
        for (const FileEntry& entry : manifest.list(Kind::Configs))
            to_check.emplace_back(&entry, paths.minecraft_dir / "config" / entry.rel);
    }

    // Normalised destinations already queued for hashing; an amorce at one of them is left to that
    // check, not downloaded twice.
    std::set<std::string> checked;
    for (const auto& [entry, dest] : to_check) checked.insert(same_key(dest));

    if (!only) {
        const std::string& version = manifest.amorces_version;
        // Example: manifest "3", marker "2": redo; manifest "": never redo.
        const bool redo = !version.empty() && version != amorce_version(paths);
        std::vector<fs::path> amorce_folders;
        std::set<std::string> amorce_folder_keys, wanted_amorces;
        for (const FileEntry& entry : manifest.list(Kind::Amorces)) {
            fs::path dest = paths.minecraft_dir / entry.rel;
            const bool xaero = *entry.rel.begin() == "xaero";
            if (xaero && dest.extension() == ".zip") {
                // insert().second keeps each folder once, the first spelling seen.
                if (amorce_folder_keys.insert(same_key(dest.parent_path())).second)
                    amorce_folders.push_back(dest.parent_path());
                wanted_amorces.insert(same_key(dest));
            }
            std::error_code ec;
            // An exists() error counts as missing.
            const bool missing = !fs::exists(dest, ec);
            // Amorce downloads go into `unchecked`: no later plan hashes them, so _execute_plan
            // lands them only after they reach the disk.
            if ((missing || (redo && xaero)) && !checked.count(same_key(dest))) {
                plan.unchecked.insert(dest);
                plan.downloads.emplace_back(entry, dest);
                plan.bytes_to_download += entry.size;
            }
        }
        // On redo, zips in the amorce folders that the manifest no longer lists are deleted; a
        // folder whose listing fails contributes none.
        if (redo) {
            for (const auto& folder : amorce_folders) {
                std::error_code ec;
                if (!fs::is_directory(folder, ec)) continue;
                std::vector<fs::path> stale;
                fs::directory_iterator it(folder, ec), end;
                for (; !ec && it != end; it.increment(ec)) {
                    const fs::path& p = it->path();
                    if (_matches_pattern(path_text(p.filename()), "*.zip") && !wanted_amorces.count(same_key(p)))
                        stale.push_back(p);
                }
                if (!ec) plan.deletions.insert(plan.deletions.end(), stale.begin(), stale.end());
            }
            // Set only on redo; sync_modpack writes it to the marker after the run.
            plan.amorce_version = version;
        }
    }

    // Every file is stat'ed before any hashing so the progress total is known up front;
    // non-regular files add nothing.
    std::vector<FileStat> stats;
    stats.reserve(to_check.size());
    std::int64_t total = 0;
    for (const auto& [entry, dest] : to_check) {
        stats.push_back(stat_quiet(dest));
        if (stats.back().regular) total += stats.back().size;
    }

    if (status) status("Vérification des fichiers du modpack…");
    const Json no_info = Json::object();
    std::int64_t done = 0;
    // Used as the hashing callback for cache.sha1 and called directly for files without a SHA-1,
    // so `done` moves toward `total`.
    auto count = [&](std::int64_t n) {
        done += n;
        if (progress) progress("hash", done, total, no_info);
    };

    for (size_t i = 0; i < to_check.size(); ++i) {
        const FileEntry& entry = *to_check[i].first;
        const fs::path& dest = to_check[i].second;
        if (stats[i].regular) {
            // No published digest: being present is enough, and its size is counted as if hashed.
            if (entry.sha1.empty()) {
                plan.verified.insert(entry.name);
                count(stats[i].size);
                continue;
            }
            try {
                if (cache.sha1(dest, count) == entry.sha1) {
                    plan.verified.insert(entry.name);
                    continue;
                }
            } catch (const std::exception&) {
                // Unreadable counts as wrong: it is downloaded again.
            }
        }
        // Reached when the file is not regular, its digest differs or hashing threw.
        plan.downloads.emplace_back(entry, dest);
        plan.bytes_to_download += entry.size;
    }

    // Files that were skipped or failed leave `done` short, so the bar is closed at total.
    if (progress) progress("hash", total, total, no_info);
    return plan;
}

}  // namespace novrel::updater
