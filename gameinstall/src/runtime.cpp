/*
 * Installs a Java runtime component for the platform that runtime_platform names. plan_runtime
 * fetches the runtime index, takes the first offer for the platform and component, and fetches and
 * parses that offer's manifest. It then builds a Plan with three parts in order: an action that
 * deletes the .version record and makes folders, a step of jobs that check or fetch each file, and
 * an after hook that creates links and writes the record last. java_executable accepts a runtime
 * only when both that record and the java binary exist. The parsed entries sit in a shared_ptr
 * that every job captures, so references into them stay valid while the jobs run.
 */
#include "gameinstall/runtime.h"

#include <algorithm>

#include "common/files.h"
#include "common/path_text.h"
#include "gameinstall/errors.h"
#include "gameinstall/paths.h"
#include "gameinstall/version.h"
#include "metadata_util.h"
#include "plan_step.h"
#include "pool.h"

namespace gameinstall {

using novrel::Json;

namespace {

// java_executable treats the presence of this file as a finished install, which is why
// plan_runtime removes it before touching any file.
constexpr const char* RECORD = ".version";  // written last: the install finished

// Layout is game_dir/runtime/<component>/<platform>. Both names pass check_plain_name before they
// are joined.
fs::path platform_dir(const fs::path& game_dir, std::string_view component, std::string_view platform) {
    check_plain_name(component);
    check_plain_name(platform);
    return game_dir / "runtime" / novrel::path_from_text(component) / novrel::path_from_text(platform);
}

// rel is the manifest key and path is rel joined under home. raw describes the unpacked file, and
// lzma is an optional packed download of it. target is set only for links.
struct RuntimeEntry {
    enum Kind { Directory, File, Link } kind = File;
    std::string rel;
    fs::path path;
    bool executable = false;
    Download raw;
    std::optional<Download> lzma;
    std::string target;  // links
};

// Checks every entry before anything is written: a path or a link target
// that leaves the home folder refuses the whole manifest.
std::vector<RuntimeEntry> parse_runtime_manifest(std::string_view bytes, const fs::path& home) {
    Json doc = detail::parse_json(bytes, "runtime manifest");
    std::vector<RuntimeEntry> out;
    try {
        for (const auto& [rel, obj] : doc.at("files").items()) {
            RuntimeEntry e;
            e.rel = rel;
            e.path = safe_join(home, rel);
            const std::string type = obj.at("type").get<std::string>();
            if (type == "directory") {
                e.kind = RuntimeEntry::Directory;
            } else if (type == "file") {
                e.kind = RuntimeEntry::File;
                e.executable = obj.value("executable", false);
                const Json& dl = obj.at("downloads");
                e.raw = detail::parse_download(dl.at("raw"), rel);
                // A raw SHA-1 is required because keep_file compares against it, and so does the
                // packed path after decompression.
                if (e.raw.sha1.empty()) throw InvalidMetadataError("runtime manifest: no SHA-1 for " + rel);
                if (dl.contains("lzma") && dl["lzma"].is_object()) {
                    e.lzma = detail::parse_download(dl["lzma"], rel);
                    // A packed download missing its SHA-1 or URL is discarded, so the entry falls
                    // back to the raw download.
                    if (e.lzma->sha1.empty() || e.lzma->url.empty()) e.lzma.reset();
                }
            } else if (type == "link") {
                e.kind = RuntimeEntry::Link;
                e.target = obj.at("target").get<std::string>();
                const fs::path t = novrel::path_from_text(e.target);
                // Only relative targets written with forward slashes are accepted. Empty,
                // absolute, rooted or backslash forms refuse the manifest.
                if (e.target.empty() || t.is_absolute() || t.has_root_name() || t.has_root_directory() ||
                    e.target.find('\\') != std::string::npos)
                    throw UnsafePathError("runtime link " + rel + " points to \"" + e.target + "\"");
                // The target is resolved from the link's own folder and normalised. Example: rel
                // "bin/x" with target "../lib/y" gives "lib/y", which is kept; target "../../y"
                // gives "../y", which starts with ".." and is refused.
                fs::path resolved = (novrel::path_from_text(rel).parent_path() / t).lexically_normal();
                if (resolved.empty() || *resolved.begin() == "..")
                    throw UnsafePathError("runtime link " + rel + " leaves the runtime folder: \"" + e.target + "\"");
            } else {
                throw InvalidMetadataError("runtime manifest: unknown type \"" + type + "\" for " + rel);
            }
            out.push_back(std::move(e));
        }
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string("runtime manifest: ") + e.what());
    }
    return out;
}

// replace sets exactly rwxr-xr-x and drops any other permission bits the file had.
void set_executable(const fs::path& path) {
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace);
}

// A file already good only needs its execute bit.
bool keep_file(const RuntimeEntry& e) {
    if (!detail::file_matches(e.path, e.raw)) return false;
    if (e.executable) set_executable(e.path);
    return true;
}

void fetch_file(const Context& ctx, const RuntimeEntry& e, const detail::JobReport& report) {
    // Packed path: the fetch downloads to <path>.lzma.part and carries the packed SHA-1 and size.
    // decompress_lzma_file writes <path>.raw.part and returns the SHA-1 of what it wrote, which
    // must equal the raw SHA-1. Only then is the result renamed onto the final path, so a bad file
    // never takes the final name.
    if (e.lzma) {
        fs::path packed = e.path, unpacked = e.path;
        packed += ".lzma.part";
        unpacked += ".raw.part";
        std::error_code ec;
        try {
            FetchRequest request{e.lzma->url, packed, e.lzma->sha1, e.lzma->size};
            request.on_bytes = report.at;
            request.on_status = report.note;
            ctx.fetch(request);
            std::string sha1 = decompress_lzma_file(packed, unpacked);
            // The packed file is no longer needed once it has been decompressed.
            fs::remove(packed, ec);
            if (sha1 != e.raw.sha1)
                throw ChecksumError("runtime file " + e.rel + ": SHA-1 " + sha1 + " after decompression, expected " +
                                    e.raw.sha1);
            fs::rename(unpacked, e.path);
        } catch (...) {
            fs::remove(packed, ec);
            fs::remove(unpacked, ec);
            throw;
        }
    } else {
        // Unpacked files go through the shared fetch, which reports bytes and notes to the job's
        // report.
        detail::fetch_file(ctx, e.path, e.raw, &report);
    }
    if (e.executable) set_executable(e.path);
}

// A link that already points at the target is kept, and a different link or a plain file is
// replaced. A folder in the link's place refuses the install.
void install_link(const RuntimeEntry& e) {
    std::error_code ec;
    auto st = fs::symlink_status(e.path, ec);
    if (fs::is_symlink(st)) {
        // The stored target is compared as a path with the manifest's target.
        if (fs::read_symlink(e.path, ec) == novrel::path_from_text(e.target)) return;
        fs::remove(e.path);
    } else if (fs::is_directory(st)) {
        throw InvalidMetadataError("runtime link " + e.rel + " is a folder on disk");
    } else if (fs::exists(st)) {
        fs::remove(e.path);
    }
    // Errors are collected in ec instead of thrown, so that a failure can fall back to a copy. The
    // copy reads the target from the link's folder, so that target must already exist.
    fs::create_symlink(novrel::path_from_text(e.target), e.path, ec);
    if (ec) {
        // Systems without symbolic links for this user get a copy of the target.
        fs::copy_file(e.path.parent_path() / novrel::path_from_text(e.target), e.path,
                      fs::copy_options::overwrite_existing);
    }
}

}  // namespace

// Example: component "c" on platform "p" gives game_dir/runtime/c/p/c.
fs::path runtime_home(const fs::path& game_dir, std::string_view component, std::string_view platform) {
    return platform_dir(game_dir, component, platform) / novrel::path_from_text(component);
}

// rfind with position 0 tests for a prefix. Example: "windows-arm64" gives bin/javaw.exe,
// "mac-os-arm64" gives the jre.bundle path, and "linux-i386" gives bin/java.
fs::path java_relative_path(std::string_view platform) {
    if (platform.rfind("windows", 0) == 0) return fs::path("bin") / "javaw.exe";
    if (platform.rfind("mac-os", 0) == 0) return fs::path("jre.bundle") / "Contents" / "Home" / "bin" / "java";
    return fs::path("bin") / "java";
}

// Returns nullopt when there is no platform name, no .version record, or no regular java file.
// Filesystem errors are caught in ec and count as not found.
std::optional<fs::path> java_executable(std::string_view component, const fs::path& game_dir, const Environment& env) {
    const std::string platform = runtime_platform(env);
    if (platform.empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(platform_dir(game_dir, component, platform) / RECORD, ec)) return std::nullopt;
    fs::path java = runtime_home(game_dir, component, platform) / java_relative_path(platform);
    if (!fs::is_regular_file(java, ec)) return std::nullopt;
    return java;
}

Plan plan_runtime(std::string_view component, const Context& ctx) {
    const std::string platform = runtime_platform(ctx.env);
    check_plain_name(component);
    if (platform.empty())
        throw VersionNotFoundError("no Java runtime is published for " + ctx.env.os_name + " " + ctx.env.arch);

    const fs::path base = platform_dir(ctx.game_dir, component, platform);
    const fs::path home = runtime_home(ctx.game_dir, component, platform);
    // base must exist before the manifest is written into it.
    fs::create_directories(base);

    const fs::path index_path = ctx.game_dir / "runtime" / "java-runtime-index.json";
    // The index is fetched with no SHA-1 or size to check it against.
    ctx.fetch(FetchRequest{ctx.hosts.java_runtime_index_url, index_path, std::nullopt, std::nullopt});
    auto index_bytes = novrel::read_file(index_path);
    if (!index_bytes) throw DownloadError("cannot read " + novrel::path_text(index_path));
    Json index = detail::parse_json(*index_bytes, "runtime index");
    const Json* offers = nullptr;
    if (index.is_object() && index.contains(platform) && index[platform].is_object() &&
        index[platform].contains(std::string(component)))
        offers = &index[platform][std::string(component)];
    if (!offers || !offers->is_array() || offers->empty())
        throw VersionNotFoundError("Java runtime " + std::string(component) + " is not offered for " + platform);
    // Only the first offer in the list is used.
    const Json& offer = (*offers)[0];
    if (!offer.contains("manifest"))
        throw InvalidMetadataError("runtime index: no manifest for " + std::string(component));
    Download manifest_dl = detail::parse_download(offer["manifest"], "runtime manifest");
    std::string version_name;
    if (offer.contains("version") && offer["version"].is_object())
        version_name = offer["version"].value("name", std::string());

    const fs::path manifest_path = base / "manifest.json";
    // ensure_file_bytes keeps the manifest already on disk when it matches, and the whole manifest
    // is validated here, before the plan exists.
    auto entries = std::make_shared<const std::vector<RuntimeEntry>>(
        parse_runtime_manifest(detail::ensure_file_bytes(ctx, manifest_path, manifest_dl), home));

    // Until the record is written again, a cut install is not taken for a
    // finished one: it goes before the first file is touched.
    Plan plan(ctx);
    plan.then([base, home, entries] {
        fs::remove(base / RECORD);
        fs::create_directories(home);
        for (const auto& e : *entries)
            if (e.kind == RuntimeEntry::Directory) fs::create_directories(e.path);
    });
    auto files = std::make_shared<detail::Step>();
    files->status = "Download Java runtime files of " + std::string(component);
    for (const auto& e : *entries) {
        if (e.kind != RuntimeEntry::File) continue;
        detail::Job job;
        // What goes over the network: the packed size when the file comes packed.
        job.weight = std::max<std::int64_t>((e.lzma ? e.lzma->size : e.raw.size).value_or(1), 1);
        job.dest = e.path;
        // disk is the raw size, because the file lands unpacked.
        job.disk = e.raw.size.value_or(0);
        // e is a reference into the vector that entries owns, and capturing entries keeps that
        // vector alive as long as the job. ctx is captured by reference, so it must outlive the
        // plan's run.
        job.work = [&ctx, &e, entries](const detail::JobReport& report) {
            fs::create_directories(e.path.parent_path());
            fetch_file(ctx, e, report);
        };
        job.check = [&e, entries] { return keep_file(e); };
        files->jobs.push_back(std::move(job));
    }
    // Links are made first and the record is written last, atomically, holding the version name
    // (an empty name writes just a newline).
    files->after = [base, entries, version_name] {
        for (const auto& e : *entries)
            if (e.kind == RuntimeEntry::Link) {
                fs::create_directories(e.path.parent_path());
                install_link(e);
            }
        novrel::write_file_atomic(base / RECORD, version_name + "\n");
    };
    plan.add(std::move(files));
    return plan;
}

void install_runtime(std::string_view component, const Context& ctx) {
    ctx.callbacks.status("Install Java runtime " + std::string(component));
    plan_runtime(component, ctx).run();
}

}  // namespace gameinstall
