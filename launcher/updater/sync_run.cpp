/*
 * Carries out a sync plan. _execute_plan deletes first, then downloads each planned file through
 * _download, which refuses unsafe addresses, resumes, checks the SHA-1 and retries. Meter turns
 * byte counts into a smoothed speed and ETA. Failures on shader packs are collected; most other
 * failures stop the run. sync_modpack runs the whole sequence: plan, free-space check, execution,
 * partial-file cleanup, the amorce marker, the config writers and the cache. download_shaderpacks
 * runs a plan for the shader row only, and local_state hashes the mods for display.
 */
#include "updater/sync_run.h"
#include "updater/sync_run_internal.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/digest.h"
#include "common/disk.h"
#include "common/files.h"
#include "common/retry.h"
#include "common/text.h"
#include "log/log.h"
#include "net/download.h"
#include "net/http.h"
#include "settings/settings.h"
#include "updater/file_stat.h"
#include "updater/game_files.h"
#include "updater/leftovers.h"
#include "updater/sync_plan_internal.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

// Also compared to the attempt number in the retry callback, so no warning or slow-connection
// status is sent after the last attempt.
constexpr int ATTEMPTS = 3;

// An address we never fetch from; retrying cannot help.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// std::throw_with_nested wraps the exception being handled, so this must run inside a catch block;
// hence Refused is thrown and caught before it.
[[noreturn]] void raise_nested(const std::string& code, const std::string& message) {
    std::throw_with_nested(UpdateError(code, message));
}

}  // namespace

Meter::Meter(std::int64_t total_bytes, Clock& clock)
    : total(total_bytes), clock_(clock), sample_at_(clock.monotonic()) {}

Json Meter::add(std::int64_t n) {
    done += n;
    const double now = clock_.monotonic();
    const double elapsed = now - sample_at_;
    // Speed is resampled at most every 0.5 s and smoothed 70/30 with the previous value; the first
    // sample is taken as is. Example: speed 1000 B/s, 1000 bytes in 0.5 s gives a 2000 sample, so
    // the speed becomes 1300.
    if (elapsed >= 0.5) {
        const double sample = static_cast<double>(done - sample_done_) / elapsed;
        speed = speed == 0 ? sample : 0.7 * speed + 0.3 * sample;
        sample_at_ = now;
        sample_done_ = done;
    }
    Json out = Json::object();
    out["speed"] = speed;
    // Example: total 10000, done 4000, speed 1300 gives an ETA near 4.6 s; at 1 B/s or less the
    // ETA is null instead of huge.
    out["eta"] = speed > 1 ? Json(static_cast<double>(total - done) / speed) : Json(nullptr);
    return out;
}

void _download(const FileEntry& entry, const fs::path& dest, const std::function<void(std::int64_t)>& counter,
               net::Session& http, Clock& clock, Durability* durable, const StatusCb& status, double stall_s) {
    const std::string& url = entry.url;
    const std::string name = entry.name.empty() ? path_text(dest.filename()) : entry.name;
    const std::string& want = entry.sha1;
    const std::string failed_msg = "Téléchargement impossible : " + name;

    // A failure here throws a filesystem error before any network use, which is not wrapped in
    // UpdateError.
    fs::create_directories(dest.parent_path());

    // Only the network, and nothing unverified over plain http.
    const bool https = starts_with_ci(url, "https://");
    const bool http_url = starts_with_ci(url, "http://");
    if (!https && !(http_url && !want.empty())) {
        const std::string why = https || http_url
                                    ? "fichier sans SHA-1 servi en http : " + url
                                    : "adresse refusée : " + (url.empty() ? std::string("(aucune)") : url);
        logger.warning("Téléchargement de %s refusé : %s", name, why);
        try {
            // Thrown only so that raise_nested has an exception to nest under E-DL-01.
            throw Refused(why);
        } catch (...) {
            raise_nested("E-DL-01", failed_msg);
        }
    }

    net::Download d;
    d.url = url;
    d.destination = dest;
    d.timeout = net::Timeout{5, 30, stall_s};
    if (!want.empty()) d.digest = net::ExpectDigest{DigestKind::Sha1, want};
    // A partial file shorter than the published size is continued; what
    // arrived before a broken connection waits there for the next attempt.
    d.resume_below = entry.size;
    d.keep_partial = true;
    // The lambda keeps the raw pointer; `durable` lives in _execute_plan until its wait(), past
    // this call.
    if (durable) d.land = [durable](const fs::path& part, const fs::path& to) { durable->land(part, to); };
    d.on_bytes = counter;
    d.on_head = [&](const net::Response& head) {
        // After redirects, a file with no digest must still be served over https; a Refused thrown
        // here is not an HttpError, so it is not retried.
        if (want.empty() && !starts_with_ci(head.url.empty() ? url : head.url, "https://"))
            throw Refused("redirigé hors https : " + head.url);
    };

    try {
        retry(
            clock, ATTEMPTS, [&](int) { net::download(http, d); },
            [&](int attempt, const std::exception& e) -> std::optional<double> {
                // A wrong digest is retried at once; after the third it ends in E-DL-02 below.
                if (dynamic_cast<const net::CheckFailed*>(&e)) {
                    if (attempt < ATTEMPTS) logger.warning("SHA-1 incorrect pour %s, nouvel essai", name);
                    return 0.0;
                }
                // The disk's errors and a refused redirection are not retried.
                if (!dynamic_cast<const net::HttpError*>(&e)) return std::nullopt;
                logger.warning("Téléchargement de %s : essai %d échoué (%s)", name, attempt, std::string(e.what()));
                if (status && attempt < ATTEMPTS && net::is_slow_connection(e)) status(net::SLOW_CONNECTION);
                // Waits 1 s after the first HTTP failure, 2 s after the second.
                return attempt == 1 ? 1.0 : 2.0;
            });
    } catch (const net::CheckFailed&) {
        // Not nested: the message names the corrupt file alone.
        throw UpdateError("E-DL-02", "Fichier corrompu après téléchargement : " + name);
    } catch (const Refused&) {
        logger.warning("Téléchargement de %s refusé : %s", name, std::string("redirection hors https"));
        raise_nested("E-DL-01", failed_msg);
    } catch (const net::HttpError&) {
        raise_nested("E-DL-01", failed_msg);
    }
}

namespace {

// Whether `dest` lies directly in the game's shader-pack folder.
bool _is_shaderpack(const fs::path& dest, const config::Paths& paths) {
    // A lexical comparison, so a symlinked or differently spelled shaderpacks folder is not
    // recognised.
    return dest.parent_path().lexically_normal() == (paths.minecraft_dir / "shaderpacks").lexically_normal();
}

}  // namespace

ExecuteResult _execute_plan(const Plan& plan, HashCache& cache, const SyncEnv& env, const StatusCb& status,
                            const ProgressCb& progress) {
    for (const fs::path& p : plan.deletions) {
        if (status) status("Suppression de " + path_text(p.filename()) + " (retiré du modpack)");
        std::error_code ec;
        // A folder named like an archive is never removed with what it holds.
        if (fs::is_directory(fs::symlink_status(p, ec)))
            ec = std::make_error_code(std::errc::is_a_directory);
        else
            fs::remove(p, ec);
        if (ec) {
            logger.warning("Suppression impossible de %s : %s", path_text(p), ec.message());
            // The running game would load it again: the player closes it first.
            if (auto held = held_file(p, ec)) throw UpdateError(held->code, held->message);
            continue;
        }
        // Forgotten only once the file is gone.
        cache.forget(p);
    }

    Clock& clock = *env.clock;
    Meter meter(plan.bytes_to_download, clock);
    ExecuteResult result;
    std::optional<net::Session> own_http;
    net::Session* http = env.http;
    // A session is made only when none is given and something is to be downloaded; the optional
    // keeps it alive until return.
    if (!http && !plan.downloads.empty()) http = &own_http.emplace(clock);
    // On a blocking error its destructor still waits for the queued flushes.
    Durability durable(env.flush);
    const size_t n = plan.downloads.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& [entry, dest] = plan.downloads[i];
        const std::string& name = entry.name;
        if (status) status(format("Téléchargement (%d/%d) : %s", static_cast<int>(i + 1), static_cast<int>(n), name));
        // Dropped first so that a failed download leaves no digest that could vouch for the old
        // bytes.
        cache.forget(dest);
        auto counter = [&](std::int64_t bytes) {
            Json info = meter.add(bytes);
            if (!progress) return;
            info["file"] = name;
            // The meter counts retried and resumed bytes too, so done may pass total; the shown
            // value is clamped, and is 0 when the total is 0.
            const std::int64_t shown = meter.total == 0 ? 0 : std::min(meter.done, meter.total);
            progress("download", shown, meter.total, info);
        };
        try {
            // Only a file whose digest the next plan checks may land before
            // its bytes are on the disk.
            const bool checked = !entry.sha1.empty() && !plan.unchecked.count(dest);
            _download(entry, dest, counter, *http, clock, checked ? &durable : nullptr, status, env.stall_s);
        } catch (const std::exception& e) {
            // A full or refused disk stops everything: the next file would fail alike.
            if (auto disk = disk_failure(e, dest.parent_path())) throw UpdateError(disk->code, disk->message);
            const bool handled = dynamic_cast<const UpdateError*>(&e) || dynamic_cast<const std::system_error*>(&e);
            // Only UpdateError or system_error on a shader pack is tolerated; any other exception,
            // or any failure elsewhere, ends the run.
            if (!handled || !_is_shaderpack(dest, env.paths)) throw;
            logger.warning("Pack de shaders %s non téléchargé : %s", name, std::string(e.what()));
            result.failed_shaderpacks.push_back(name.empty() ? path_text(dest.filename()) : name);
            continue;
        }
        // _download checked the digest as the bytes arrived: no second read.
        if (!entry.sha1.empty()) {
            // Stored lowercase, the form this run's cache holds for it.
            cache.remember(dest, lower(entry.sha1));
            continue;
        }
        try {
            // Without a published digest the file is hashed now so the cache knows it.
            cache.sha1(dest);
        } catch (const std::exception&) {
            // The next sync reads it again.
        }
    }
    // Every landed file on the disk before the cache, the marker or a config
    // file can vouch for it; one that could not be flushed failed.
    for (const auto& [dest, error] : durable.wait()) {
        cache.forget(dest);
        // The first failed flush outside shaderpacks is rethrown, ending the run before the cache
        // is saved.
        if (!_is_shaderpack(dest, env.paths)) std::rethrow_exception(error);
        std::string name;
        // The name is found by destination; with duplicates the last match wins.
        for (const auto& [entry, planned] : plan.downloads)
            if (planned == dest) name = entry.name;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            logger.warning("Pack de shaders %s non téléchargé : %s", name, std::string(e.what()));
        }
        result.failed_shaderpacks.push_back(name.empty() ? path_text(dest.filename()) : name);
    }
    // Sent once at the end so the bar reaches 100 % even if fewer bytes were counted.
    if (progress) progress("download", meter.total, meter.total, Json{{"speed", meter.speed}, {"eta", 0}});
    cache.save();
    result.bytes = meter.done;
    return result;
}

SyncReport sync_modpack(const Manifest& manifest, const Json& settings, const SyncEnv& env, const StatusCb& status,
                        const ProgressCb& progress, HashCache* cache) {
    std::optional<HashCache> own;
    // Without a cache, one is loaded from the data directory and lives until return.
    if (!cache) cache = &own.emplace(env.paths.hash_cache_file);
    const config::Settings chosen(settings);
    const bool shaders_on = chosen.shaders();

    Plan plan = build_plan(manifest, *cache, env.paths, status, progress, shaders_on);
    // Checked before any deletion or download, against the planned bytes only.
    if (auto shortfall = space_shortfall(env.paths.data_dir, plan.bytes_to_download))
        throw UpdateError(shortfall->code, shortfall->message);
    ExecuteResult run = _execute_plan(plan, *cache, env, status, progress);
    // A pack that failed keeps its partial file for the next attempt.
    if (run.failed_shaderpacks.empty()) remove_orphan_partials(env.paths);

    // A write failure is only logged; the next plan then finds the old version and downloads the
    // xaero amorces again.
    if (!plan.amorce_version.empty()) {
        try {
            fs::create_directories(env.paths.minecraft_dir / "xaero");
            write_file_atomic(_repere_amorce(env.paths), plan.amorce_version);
        } catch (const std::exception& e) {
            logger.warning("Repère de la carte Xaero non écrit : %s", std::string(e.what()));
        }
    }
    const auto& failed = run.failed_shaderpacks;
    if (shaders_on && !failed.empty()) {
        logger.warning("Shaders désactivés pour ce lancement : %s non téléchargé(s)", join(failed, ", "));
        if (status) status("Shaders indisponibles (téléchargement échoué) : le jeu part sans shaders.");
    }
    const bool shaders_ok = shaders_on && failed.empty();

    std::vector<std::optional<fs::path>> rewritten;
    // Passing shaders_ok rather than shaders_on turns shaders off for this launch when a pack
    // failed.
    rewritten.push_back(apply_graphics(env.paths, chosen.graphics(), manifest_list(manifest.json, "shaderpacks"),
                                       chosen.shader_pack(), shaders_ok));
    rewritten.push_back(apply_dh(env.paths, chosen.dh_distance()));
    rewritten.push_back(apply_options(env.paths, chosen.render_distance(), chosen.max_fps()));
    rewritten.push_back(csl_config(env.paths, env.website_url));
    // A distributed config the writers patched may keep its size and whole
    // second: the digest the cache holds for it no longer vouches for it.
    for (const auto& file : rewritten)
        if (file) cache->forget(*file);
    // Saved again after the writers' entries were forgotten.
    cache->save();

    SyncReport report;
    // Failed shader packs are the only downloads a returning run can have lost, so they alone are
    // subtracted.
    report.downloaded = static_cast<std::int64_t>(plan.downloads.size() - failed.size());
    report.deleted = static_cast<std::int64_t>(plan.deletions.size());
    report.verified = static_cast<std::int64_t>(plan.verified.size());
    report.bytes = run.bytes;
    report.shaders = shaders_ok;
    report.shaders_failed = failed;
    return report;
}

ShaderReport download_shaderpacks(const Manifest& manifest, const SyncEnv& env, const StatusCb& status,
                                  const ProgressCb& progress, HashCache* cache) {
    std::optional<HashCache> own;
    if (!cache) cache = &own.emplace(env.paths.hash_cache_file);
    // Only the shaderpacks row, forced on; no space check, no marker and no config writers.
    Plan plan = build_plan(manifest, *cache, env.paths, status, progress, true, std::set<std::string>{"shaderpacks"});
    ExecuteResult run = _execute_plan(plan, *cache, env, status, progress);
    ShaderReport report;
    report.downloaded = static_cast<std::int64_t>(plan.downloads.size() - run.failed_shaderpacks.size());
    report.deleted = static_cast<std::int64_t>(plan.deletions.size());
    report.verified = static_cast<std::int64_t>(plan.verified.size());
    report.bytes = run.bytes;
    report.failed = std::move(run.failed_shaderpacks);
    return report;
}

std::vector<ModState> local_state(const Manifest& manifest, const config::Paths& paths, HashCache* cache) {
    std::optional<HashCache> own;
    if (!cache) cache = &own.emplace(paths.hash_cache_file);
    std::vector<ModState> mods;
    for (const FileEntry& entry : manifest.list(Kind::Mods)) {
        // Only the entry's file name is used, placed directly in mods_dir.
        const fs::path file = paths.mods_dir / entry.rel.filename();
        bool installed = false;
        try {
            // No published digest: present means installed; a stat or hash error means not
            // installed.
            if (stat_file(file).regular) installed = entry.sha1.empty() || cache->sha1(file) == entry.sha1;
        } catch (const std::exception&) {
            installed = false;
        }
        mods.push_back(ModState{path_text(entry.rel.filename()), entry.size, installed});
    }
    // Hashing may have added digests, so the cache is saved even though nothing was downloaded.
    cache->save();
    return mods;
}

Json report_json(const SyncReport& report) {
    Json out = Json::object();
    out["downloaded"] = report.downloaded;
    out["deleted"] = report.deleted;
    out["verified"] = report.verified;
    out["bytes"] = report.bytes;
    out["shaders"] = report.shaders;
    out["shaders_failed"] = report.shaders_failed;
    return out;
}

Json report_json(const ShaderReport& report) {
    Json out = Json::object();
    out["downloaded"] = report.downloaded;
    out["deleted"] = report.deleted;
    out["verified"] = report.verified;
    out["bytes"] = report.bytes;
    out["failed"] = report.failed;
    return out;
}

}  // namespace novrel::updater
