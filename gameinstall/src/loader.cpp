#include "gameinstall/loader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/files.h"
#include "common/path_text.h"
#include "common/text.h"
#include "gameinstall/errors.h"
#include "gameinstall/maven.h"
#include "gameinstall/paths.h"
#include "gameinstall/version.h"
#include "loader_profile.h"
#include "loader_zip.h"
#include "metadata_util.h"
#include "plan_step.h"

namespace gameinstall {

std::string loader_version_id(std::string_view game_version, std::string_view loader_version) {
    check_plain_name(game_version);
    check_plain_name(loader_version);
    return std::string(game_version) + "-forge-" + std::string(loader_version);
}

std::string loader_installer_url(std::string_view maven_url, std::string_view game_version,
                                 std::string_view loader_version) {
    check_plain_name(game_version);
    check_plain_name(loader_version);
    const std::string gl = std::string(game_version) + "-" + std::string(loader_version);
    return detail::url_join(maven_url, "net/minecraftforge/forge/" + gl + "/forge-" + gl + "-installer.jar");
}

namespace {

using novrel::DigestKind;

// The installer's working folder inside the game directory (same file
// system, so extracted files can be renamed into place); removed at the end.
// One launcher works on a data folder at a time, so its name is fixed, and
// what a killed install left there is cleared first.
class WorkDir {
public:
    WorkDir(const fs::path& game_dir, const std::string& id)
        : path_(game_dir / novrel::path_from_text(".loader-" + id)) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::create_directories(path_);
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool has_sha1(const fs::path& file, std::string_view sha1) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    auto got = novrel::file_digest_hex(DigestKind::Sha1, file);
    return got && *got == sha1;
}

void fetch(const Context& ctx, FetchRequest request) {
    try {
        ctx.fetch(request);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        // Nested: the disk's own refusal stays visible under it.
        std::throw_with_nested(DownloadError("cannot fetch " + request.url + ": " + e.what()));
    }
}

// The published ".sha1" beside a Maven file: 40 hex digits, possibly
// followed by a file name.
std::string published_sha1(const Context& ctx, const std::string& url, const fs::path& dest) {
    fetch(ctx, FetchRequest{url + ".sha1", dest, std::nullopt, std::nullopt});
    auto text = novrel::read_file(dest);
    std::string sha1 = novrel::lower(novrel::trim(text ? *text : std::string()));
    if (auto space = sha1.find_first_of(" \t"); space != std::string::npos) sha1.resize(space);
    if (!is_sha1_hex(sha1)) throw InvalidMetadataError("no usable SHA-1 published for " + url);
    return sha1;
}

bool matches_known_sha256(const LoaderInstall& what, const fs::path& jar) {
    if (!what.installer_sha256) return true;
    auto sha256 = novrel::file_digest_hex(DigestKind::Sha256, jar);
    return sha256 && *sha256 == novrel::lower(*what.installer_sha256);
}

// Fetches the installer and proves it is the published one before any byte
// of it is interpreted. Gives the path and the published SHA-1.
std::pair<fs::path, std::string> fetch_installer(const LoaderInstall& what, const Context& ctx, const fs::path& work) {
    const std::string url = loader_installer_url(what.maven_url, what.game_version, what.loader_version);
    const std::string expected_sha1 = published_sha1(ctx, url, work / "installer.jar.sha1");
    const fs::path jar = work / "installer.jar";
    ctx.callbacks.status("Download " + url.substr(url.rfind('/') + 1));
    fetch(ctx, FetchRequest{url, jar, std::nullopt, std::nullopt});
    auto sha1 = novrel::file_digest_hex(DigestKind::Sha1, jar);
    if (!sha1 || *sha1 != expected_sha1) {
        fs::remove(jar);
        throw ChecksumError("loader installer " + url + " does not match its published SHA-1");
    }
    if (!matches_known_sha256(what, jar)) {
        fs::remove(jar);
        throw ChecksumError("loader installer " + url + " does not match its known SHA-256");
    }
    return {jar, expected_sha1};
}

// The installer is kept in the libraries folder at its Maven path, with the
// published SHA-1 it was checked against beside it, so that the repair of an
// intact loader needs no network. A kept copy that no longer matches its
// record (or the known SHA-256) is fetched and checked again.
fs::path installer_jar(const LoaderInstall& what, const Context& ctx, const fs::path& lib_dir, const fs::path& work) {
    const std::string gl = what.game_version + "-" + what.loader_version;
    const fs::path kept = safe_join(lib_dir, "net/minecraftforge/forge/" + gl + "/forge-" + gl + "-installer.jar");
    fs::path record = kept;
    record += ".sha1";
    const std::string recorded = novrel::lower(novrel::trim(novrel::read_file(record).value_or("")));
    if (is_sha1_hex(recorded) && has_sha1(kept, recorded) && matches_known_sha256(what, kept)) return kept;

    const auto [fetched, sha1] = fetch_installer(what, ctx, work);
    fs::create_directories(kept.parent_path());
    fs::path tmp = kept;
    tmp += ".tmp";
    fs::copy_file(fetched, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, kept);
    novrel::write_file_atomic(record, sha1);
    return kept;
}

std::string starts_mapped(std::string_view url, std::string_view from, std::string_view to) {
    if (url.size() > from.size() && url.substr(0, from.size()) == from && url[from.size()] == '/')
        return std::string(to) + std::string(url.substr(from.size()));
    return {};
}

// Metadata names the public hosts; a configured mirror replaces them.
std::string mirrored(std::string_view url, const LoaderInstall& what, const Context& ctx) {
    if (auto m = starts_mapped(url, LOADER_MAVEN_URL, what.maven_url); !m.empty()) return m;
    if (auto m = starts_mapped(url, VENDOR_LIBRARIES_URL, ctx.hosts.libraries_url); !m.empty()) return m;
    return std::string(url);
}

// A job per library file of the loader, in order, one at a time (the
// installer's archive is read by one thread): kept when its SHA-1 matches
// (or none is published), else taken from the installer's own maven/ tree,
// else fetched; a file with neither is made by a processor, checked there.
std::vector<detail::Job> library_jobs(const std::vector<Library>& libs, std::shared_ptr<const detail::JarReader> jar,
                                      const fs::path& lib_dir, const LoaderInstall& what, const Context& ctx) {
    std::vector<detail::Job> jobs;
    std::map<std::string, bool> seen;
    for (const auto& lib : libs)
        for (const auto* f : {&lib.artifact, &lib.native}) {
            if (!*f || seen[(*f)->path]) continue;
            seen[(*f)->path] = true;
            auto file = std::make_shared<const LibraryFile>(**f);
            const fs::path dest = safe_join(lib_dir, file->path);
            detail::Job job;
            job.weight = std::max<std::int64_t>(file->download.size.value_or(1), 1);
            job.dest = dest;
            job.disk = file->download.size.value_or(0);
            job.check = [dest, file] {
                std::error_code ec;
                return fs::is_regular_file(dest, ec) &&
                       (file->download.sha1.empty() || has_sha1(dest, file->download.sha1));
            };
            job.work = [dest, file, jar, url = mirrored(file->download.url, what, ctx),
                        &ctx](const detail::JobReport& report) {
                const std::string& sha1 = file->download.sha1;
                if (auto bytes = jar->read("maven/" + file->path)) {
                    report.note("Extract " + novrel::path_text(dest.filename()));
                    if (!sha1.empty() && novrel::sha1_hex(*bytes) != sha1)
                        throw ChecksumError("library " + file->path + " in the installer does not match its SHA-1");
                    fs::create_directories(dest.parent_path());
                    novrel::write_file_atomic(dest, *bytes);
                } else if (!file->download.url.empty()) {
                    report.note("Download " + novrel::path_text(dest.filename()));
                    FetchRequest request{url, dest, sha1.empty() ? std::nullopt : std::optional<std::string>(sha1),
                                         file->download.size};
                    request.on_bytes = report.at;
                    request.on_status = report.note;
                    fetch(ctx, std::move(request));
                }
            };
            jobs.push_back(std::move(job));
        }
    return jobs;
}

void copy_if_different(const fs::path& from, const fs::path& to) {
    auto want = novrel::file_digest_hex(DigestKind::Sha1, from);
    if (!want) throw DownloadError("cannot read " + novrel::path_text(from));
    if (has_sha1(to, *want)) return;
    fs::create_directories(to.parent_path());
    fs::path tmp = to;
    tmp += ".tmp";
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, to);
}

}  // namespace

Plan plan_loader(const LoaderInstall& what, const Context& ctx) {
    const std::string id = loader_version_id(what.game_version, what.loader_version);
    const fs::path game_dir = novrel::absolute_path(ctx.game_dir);
    const fs::path lib_dir = game_dir / "libraries";

    // The vanilla version comes first; its client jar is the processors' input.
    const Json parent = load_version(game_dir, what.game_version);
    const fs::path client_jar = client_jar_path(game_dir, parent);
    const std::optional<Download> client = client_download(parent);

    fs::create_directories(game_dir);
    auto work = std::make_shared<WorkDir>(game_dir, id);
    const fs::path installer = installer_jar(what, ctx, lib_dir, work->path());
    auto jar = std::make_shared<const detail::JarReader>(installer);
    auto profile =
        std::make_shared<const detail::InstallProfile>(detail::read_install_profile(*jar, what.game_version, id));

    std::vector<Library> libs = resolve_libraries(profile->version, ctx.env, ctx.hosts.libraries_url);
    if (!profile->client_processors.empty()) {
        auto more = resolve_libraries(profile->profile, ctx.env, ctx.hosts.libraries_url);
        libs.insert(libs.end(), more.begin(), more.end());
    }

    auto step = std::make_shared<detail::Step>();
    step->jobs = library_jobs(libs, jar, lib_dir, what, ctx);
    step->concurrency = 1;
    step->after = [what, &ctx, id, game_dir, lib_dir, client_jar, client, work, jar, profile, installer] {
        if (client && !has_sha1(client_jar, client->sha1)) {
            ctx.callbacks.status("Download " + novrel::path_text(client_jar.filename()));
            fetch(ctx, FetchRequest{client->url, client_jar,
                                    client->sha1.empty() ? std::nullopt : std::optional<std::string>(client->sha1),
                                    client->size});
        }
        detail::ProcessorEnv penv;
        penv.java = what.java;
        penv.run = what.run;
        penv.game_dir = game_dir;
        penv.lib_dir = lib_dir;
        penv.work_dir = work->path();
        penv.classpath_separator = ctx.env.os_name == "windows" ? ";" : ":";
        penv.vars = detail::resolve_data(*profile, *jar, penv, work->path() / "data");
        penv.vars["SIDE"] = "client";
        penv.vars["MINECRAFT_JAR"] = novrel::path_text(client_jar);
        penv.vars["MINECRAFT_VERSION"] = what.game_version;
        penv.vars["ROOT"] = novrel::path_text(game_dir);
        penv.vars["INSTALLER"] = novrel::path_text(installer);
        penv.vars["LIBRARY_DIR"] = novrel::path_text(lib_dir);
        detail::run_processors(*profile, penv, ctx.callbacks);

        // Written last: its presence is what marks the loader as installed,
        // so an install cut short is started again rather than taken as complete.
        copy_if_different(client_jar,
                          game_dir / "versions" / novrel::path_from_text(id) / novrel::path_from_text(id + ".jar"));
        const fs::path json_path = version_json_path(game_dir, id);
        if (novrel::read_file(json_path) != profile->version_bytes) {
            fs::create_directories(json_path.parent_path());
            novrel::write_file_atomic(json_path, profile->version_bytes);
        }
    };
    Plan plan(ctx);
    plan.add(std::move(step));
    return plan;
}

void install_loader(const LoaderInstall& what, const Context& ctx) { plan_loader(what, ctx).run(); }

}  // namespace gameinstall
