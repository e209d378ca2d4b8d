#include "updater/sync_run.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "common/text.h"
#include "config/settings.h"
#include "log/log.h"
#include "net/http.h"
#include "updater/file_stat.h"
#include "updater/game_files.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

constexpr size_t PIECE = 64 * 1024;     // download chunk, one progress call each
constexpr size_t HASH_BLOCK = 1 << 20;  // verification reads
constexpr int ATTEMPTS = 3;

// A status that is neither 200 nor the awaited 206: a failed attempt.
class StatusFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An address we never fetch from; retrying cannot help.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    std::FILE* f = _wfopen(path.c_str(), wmode.c_str());
#else
    std::FILE* f = std::fopen(path.c_str(), mode);
#endif
    if (!f) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    std::setvbuf(f, nullptr, _IONBF, 0);
    return File(f);
}

void close_file(File& f, const fs::path& path) {
    if (!f) return;
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0)
        throw fs::filesystem_error("close", path, std::error_code(errno, std::generic_category()));
}

// The first `length` bytes of a partial file, so a resumed download's digest
// covers the whole file without reading it twice.
void hash_prefix(const fs::path& path, std::int64_t length, Digest& digest) {
    File f = open_file(path, "rb");
    std::unique_ptr<char[]> buf(new char[HASH_BLOCK]);
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<std::int64_t>(length, HASH_BLOCK));
        size_t n = std::fread(buf.get(), 1, want, f.get());
        if (n == 0) throw fs::filesystem_error("read", path, std::error_code(EIO, std::generic_category()));
        digest.update(std::string_view(buf.get(), n));
        length -= static_cast<std::int64_t>(n);
    }
}

// Writes and hashes the pieces of one download on a second thread, so that
// the next piece arrives while the last one goes to the disk and the digest.
// At most QUEUE pieces wait, so memory stays flat.
class PieceWriter {
public:
    static constexpr size_t QUEUE = 8;

    PieceWriter(std::FILE* out, Digest& digest, fs::path part)
        : out_(out), digest_(digest), part_(std::move(part)), worker_([this] { run(); }) {}
    ~PieceWriter() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    // Throws the worker's file-system error, which stops the transfer.
    void push(std::string piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < QUEUE || error_; });
        if (error_) std::rethrow_exception(error_);
        queue_.push_back(std::move(piece));
        changed_.notify_all();
    }

    // Waits until every pushed piece is written and hashed.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || error_; });
        if (error_) std::rethrow_exception(error_);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            std::exception_ptr err;
            if (std::fwrite(piece.data(), 1, piece.size(), out_) != piece.size())
                err = std::make_exception_ptr(
                    fs::filesystem_error("write", part_, std::error_code(errno, std::generic_category())));
            else
                digest_.update(piece);
            lock.lock();
            busy_ = false;
            if (err && !error_) error_ = err;
            if (error_) queue_.clear();
            changed_.notify_all();
        }
    }

    std::FILE* out_;
    Digest& digest_;
    fs::path part_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool closing_ = false;
    std::exception_ptr error_;
    std::thread worker_;  // last: starts once the rest is ready
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

[[noreturn]] void raise_nested(const std::string& code, const std::string& message) {
    std::throw_with_nested(UpdateError(code, message));
}

}  // namespace

_Meter::_Meter(std::int64_t total_bytes, Clock& clock)
    : total(total_bytes), clock_(clock), sample_at_(clock.monotonic()) {}

Json _Meter::add(std::int64_t n) {
    done += n;
    const double now = clock_.monotonic();
    const double elapsed = now - sample_at_;
    if (elapsed >= 0.5) {
        const double sample = static_cast<double>(done - sample_done_) / elapsed;
        speed = speed == 0 ? sample : 0.7 * speed + 0.3 * sample;
        sample_at_ = now;
        sample_done_ = done;
    }
    Json out = Json::object();
    out["speed"] = speed;
    out["eta"] = speed > 1 ? Json(static_cast<double>(total - done) / speed) : Json(nullptr);
    return out;
}

void _download(const Json& entry, const fs::path& dest, const std::function<void(std::int64_t)>& counter, Clock& clock,
               Durability* durable) {
    const std::string url = entry_text(entry, "url");
    std::string name = entry_text(entry, "name");
    if (name.empty()) name = path_text(dest.filename());
    const std::int64_t expected = entry_size(entry);
    const std::string want = entry_sha1(entry);
    const std::string failed_msg = "Téléchargement impossible : " + name;
    auto count = [&](std::int64_t n) {
        if (counter && n > 0) counter(n);
    };

    fs::create_directories(dest.parent_path());

    // Only the network, and nothing unverified over plain http.
    const bool https = starts_with_ci(url, "https://");
    const bool http = starts_with_ci(url, "http://");
    if (!https && !(http && !want.empty())) {
        const std::string why = https || http ? "fichier sans SHA-1 servi en http : " + url
                                              : "adresse refusée : " + (url.empty() ? std::string("(aucune)") : url);
        logger.warning("Téléchargement de %s refusé : %s", name, why);
        try {
            throw Refused(why);
        } catch (...) {
            raise_nested("E-DL-01", failed_msg);
        }
    }

    fs::path part = dest;
    part += ".part";
    std::exception_ptr last_failure;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        std::int64_t have = 0;
        const FileStat st = stat_file(part);
        if (st.exists && st.regular) have = st.size;
        const bool resume = have > 0 && expected > 0 && have < expected;
        if (!resume) have = 0;

        net::Request req;
        req.url = url;
        req.timeout = net::Timeout{5, 30};
        if (resume) req.range = net::Range{static_cast<std::uint64_t>(have), std::nullopt};

        File out;
        Digest digest(DigestKind::Sha1);
        std::optional<PieceWriter> writer;  // declared after `out`: stops before it closes
        std::string piece;
        piece.reserve(PIECE);
        auto flush_piece = [&] {
            if (piece.empty() || !writer) return;
            const auto n = static_cast<std::int64_t>(piece.size());
            writer->push(std::move(piece));
            count(n);
            piece = std::string();
            piece.reserve(PIECE);
        };
        auto drain = [&] {
            flush_piece();
            if (writer) writer->finish();
            writer.reset();
        };
        req.on_head = [&](const net::Response& head) {
            if (want.empty() && !starts_with_ci(head.url.empty() ? url : head.url, "https://"))
                throw Refused("redirigé hors https : " + head.url);
            if (resume && head.status == 206) {
                hash_prefix(part, have, digest);
                out = open_file(part, "ab");
                writer.emplace(out.get(), digest, part);
                count(have);
            } else if (head.status == 200) {
                out = open_file(part, "wb");
                writer.emplace(out.get(), digest, part);
            } else {
                if (resume) {
                    std::error_code ec;
                    fs::remove(part, ec);
                }
                throw StatusFailure("HTTP " + std::to_string(head.status));
            }
            return true;
        };
        req.sink = [&](std::string_view chunk) {
            while (!chunk.empty()) {
                size_t take = std::min(PIECE - piece.size(), chunk.size());
                piece.append(chunk.substr(0, take));
                chunk.remove_prefix(take);
                if (piece.size() == PIECE) flush_piece();
            }
        };

        try {
            net::Session session(clock);
            session.request(req);
            if (!out) throw StatusFailure("réponse sans corps");
            drain();
            if (!durable) sync_to_disk(out.get(), part);
            close_file(out, part);
        } catch (const Refused&) {
            logger.warning("Téléchargement de %s refusé : %s", name, std::string("redirection hors https"));
            raise_nested("E-DL-01", failed_msg);
        } catch (const std::exception& e) {
            const bool network = dynamic_cast<const net::HttpError*>(&e) || dynamic_cast<const StatusFailure*>(&e);
            if (!network) throw;  // file-system errors are not retried
            // What arrived stays in the partial file for the next attempt.
            drain();
            close_file(out, part);
            logger.warning("Téléchargement de %s : essai %d échoué (%s)", name, attempt, std::string(e.what()));
            last_failure = std::current_exception();
            if (attempt < ATTEMPTS) clock.sleep(attempt == 1 ? 1.0 : 2.0);
            continue;
        }

        if (!want.empty() && digest.finish_hex() != want) {
            fs::remove(part);
            if (attempt < ATTEMPTS) {
                logger.warning("SHA-1 incorrect pour %s, nouvel essai", name);
                continue;
            }
            throw UpdateError("E-DL-02", "Fichier corrompu après téléchargement : " + name);
        }
        if (durable)
            durable->land(part, dest);
        else
            fs::rename(part, dest);
        return;
    }
    try {
        std::rethrow_exception(last_failure);
    } catch (...) {
        raise_nested("E-DL-01", failed_msg);
    }
}

bool _is_shaderpack(const fs::path& dest, const config::Paths& paths) {
    return dest.parent_path().lexically_normal() == (paths.minecraft_dir / "shaderpacks").lexically_normal();
}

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
            continue;
        }
        cache.forget(p);
    }

    Clock& clock = *env.clock;
    _Meter meter(plan.bytes_to_download, clock);
    ExecuteResult result;
    // On a blocking error its destructor still waits for the queued flushes.
    Durability durable(env.flush);
    const size_t n = plan.downloads.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& [entry, dest] = plan.downloads[i];
        const std::string name = entry_text(entry, "name");
        if (status) status(format("Téléchargement (%d/%d) : %s", static_cast<int>(i + 1), static_cast<int>(n), name));
        cache.forget(dest);
        auto counter = [&](std::int64_t bytes) {
            Json info = meter.add(bytes);
            if (!progress) return;
            info["file"] = name;
            const std::int64_t shown = meter.total == 0 ? 0 : std::min(meter.done, meter.total);
            progress("download", shown, meter.total, info);
        };
        try {
            // Only a file whose digest the next plan checks may land before
            // its bytes are on the disk.
            const bool checked = !entry_sha1(entry).empty() && !plan.unchecked.count(dest);
            _download(entry, dest, counter, clock, checked ? &durable : nullptr);
        } catch (const std::exception& e) {
            const bool handled = dynamic_cast<const UpdateError*>(&e) || dynamic_cast<const std::system_error*>(&e);
            if (!handled || !_is_shaderpack(dest, env.paths)) throw;
            logger.warning("Pack de shaders %s non téléchargé : %s", name, std::string(e.what()));
            result.failed_shaderpacks.push_back(name.empty() ? path_text(dest.filename()) : name);
            continue;
        }
        // _download checked the digest as the bytes arrived: no second read.
        if (const std::string want = entry_sha1(entry); !want.empty()) {
            cache.remember(dest, lower(want));
            continue;
        }
        try {
            cache.sha1(dest);
        } catch (const std::exception&) {
            // The next sync reads it again.
        }
    }
    // Every landed file on the disk before the cache, the marker or a config
    // file can vouch for it; one that could not be flushed failed.
    for (const auto& [dest, error] : durable.wait()) {
        cache.forget(dest);
        if (!_is_shaderpack(dest, env.paths)) std::rethrow_exception(error);
        std::string name;
        for (const auto& [entry, planned] : plan.downloads)
            if (planned == dest) name = entry_text(entry, "name");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            logger.warning("Pack de shaders %s non téléchargé : %s", name, std::string(e.what()));
        }
        result.failed_shaderpacks.push_back(name.empty() ? path_text(dest.filename()) : name);
    }
    if (progress) progress("download", meter.total, meter.total, Json{{"speed", meter.speed}, {"eta", 0}});
    cache.save();
    result.bytes = meter.done;
    return result;
}

Json sync_modpack(const Json& manifest, const Json& settings, const SyncEnv& env, const StatusCb& status,
                  const ProgressCb& progress, HashCache* cache) {
    std::optional<HashCache> own;
    if (!cache) cache = &own.emplace(env.paths.hash_cache_file);
    const config::Settings chosen(settings);
    const bool shaders_on = chosen.shaders();

    Plan plan = build_plan(manifest, *cache, env.paths, status, progress, shaders_on);
    ExecuteResult run = _execute_plan(plan, *cache, env, status, progress);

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

    apply_graphics(env.paths, chosen.graphics(), manifest_list(manifest, "shaderpacks"), chosen.shader_pack(),
                   shaders_ok);
    apply_dh(env.paths, chosen.dh_distance());
    apply_options(env.paths, chosen.render_distance(), chosen.max_fps());
    csl_config(env.paths, env.website_url);

    Json report = Json::object();
    report["downloaded"] = static_cast<std::int64_t>(plan.downloads.size() - failed.size());
    report["deleted"] = static_cast<std::int64_t>(plan.deletions.size());
    report["verified"] = static_cast<std::int64_t>(plan.verified.size());
    report["bytes"] = run.bytes;
    report["shaders"] = shaders_ok;
    report["shaders_failed"] = failed;
    return report;
}

Json download_shaderpacks(const Json& manifest, const SyncEnv& env, const StatusCb& status, const ProgressCb& progress,
                          HashCache* cache) {
    std::optional<HashCache> own;
    if (!cache) cache = &own.emplace(env.paths.hash_cache_file);
    Plan plan = build_plan(manifest, *cache, env.paths, status, progress, true, std::set<std::string>{"shaderpacks"});
    ExecuteResult run = _execute_plan(plan, *cache, env, status, progress);
    Json report = Json::object();
    report["downloaded"] = static_cast<std::int64_t>(plan.downloads.size() - run.failed_shaderpacks.size());
    report["deleted"] = static_cast<std::int64_t>(plan.deletions.size());
    report["verified"] = static_cast<std::int64_t>(plan.verified.size());
    report["bytes"] = run.bytes;
    report["failed"] = run.failed_shaderpacks;
    return report;
}

Json local_state(const Json& manifest, const config::Paths& paths, HashCache* cache) {
    std::optional<HashCache> own;
    if (!cache) cache = &own.emplace(paths.hash_cache_file);
    Json mods = Json::array();
    for (const Json& entry : manifest_list(manifest, "mods")) {
        auto rel = _safe_rel(entry_text(entry, "name"));
        if (!rel) continue;
        const fs::path file = paths.mods_dir / rel->filename();
        const std::string want = entry_sha1(entry);
        bool installed = false;
        try {
            if (stat_file(file).regular) installed = want.empty() || cache->sha1(file) == want;
        } catch (const std::exception&) {
            installed = false;
        }
        Json m = Json::object();
        m["name"] = path_text(rel->filename());
        m["size"] = entry_size(entry);
        m["installed"] = installed;
        mods.push_back(std::move(m));
    }
    cache->save();
    return mods;
}

}  // namespace novrel::updater
