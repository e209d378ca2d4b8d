/*
 * Fetches the mod manifest from the site, checks it, and keeps one shared copy of it.
 * fetch_manifest makes up to two GET attempts through retry, and the failure callback allows the
 * second attempt (answering 0.8) only after a connection failure or a timeout. An HttpError or a
 * 4xx/5xx status becomes an E-MAN-01 UpdateError with the cause nested in it. parse_manifest then
 * refuses, as E-MAN-02, a body that is not a JSON object with a "mods" key, or whose entries of
 * one kind collide once letter case is folded. manifest_from_copy returns the held copy while it
 * is younger than MANIFEST_TTL_S and otherwise fetches a new one outside its lock.
 */
#include <exception>
#include <map>

#include "common/path_text.h"
#include "common/retry.h"
#include "common/text.h"
#include "log/log.h"
#include "net/http.h"
#include "updater/manifest.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

constexpr const char* UNREACHABLE = "Liste des mods injoignable. Vérifie ta connexion.";
constexpr const char* UNREADABLE = "Liste des mods illisible (réponse du site invalide).";

// Meant to be called inside a catch block: std::throw_with_nested makes the exception in flight
// the nested cause of the UpdateError.
[[noreturn]] void fail_with_cause(const char* code, const char* message) {
    std::throw_with_nested(UpdateError(code, message));
}

// The runtime_error is thrown and caught only so that `why` becomes the nested cause; the player's
// text stays the fixed UNREADABLE sentence.
[[noreturn]] void unreadable(const std::string& why) {
    try {
        throw std::runtime_error(why);
    } catch (...) {
        fail_with_cause("E-MAN-02", UNREADABLE);
    }
}

}  // namespace

Manifest fetch_manifest(const std::string& api_url, Clock& clock) {
    constexpr int ATTEMPTS = 2;
    net::Session session = net::quick_session(clock);
    const std::string url = api_url + "/launcher/manifest";
    net::Response res;
    try {
        res = retry(
            clock, ATTEMPTS,
            [&](int) {
                return session.get(url, net::Timeout{3, 15});
            },
            [&](int attempt, const std::exception& error) -> std::optional<double> {
                // Only a transport-level connection failure or timeout earns another attempt; an
                // HttpError is logged and ends the attempts, as does any other exception.
                const auto* e = dynamic_cast<const net::TransportError*>(&error);
                if (e && (e->is_connection_failure() || e->kind() == net::FailureKind::Timeout)) {
                    logger.warning("Manifest : essai %d échoué (%s)", attempt, e->kind_name());
                    return 0.8;
                }
                if (dynamic_cast<const net::HttpError*>(&error))
                    logger.warning("Manifest refusé : %s", std::string(error.what()));
                return std::nullopt;
            });
    } catch (const net::HttpError&) {
        fail_with_cause("E-MAN-01", UNREACHABLE);
    }
    // A response that came back with an error status is handled like an HttpError: one is thrown
    // and caught at once so that it becomes the nested cause.
    if (res.status >= 400 && res.status <= 599) {
        std::string why = "HTTP " + std::to_string(res.status) + " pour " + url;
        logger.warning("Manifest refusé : %s", why);
        try {
            throw net::HttpError(why);
        } catch (...) {
            fail_with_cause("E-MAN-01", UNREACHABLE);
        }
    }
    return parse_manifest(res.body);
}

Manifest parse_manifest(std::string_view body) {
    Json manifest = parse_json_limited(body, false);
    // Each check turns a malformed body into E-MAN-02, with the reason kept as the nested cause.
    if (manifest.is_discarded()) unreadable("corps non JSON");
    if (!manifest.is_object()) unreadable("JSON qui n'est pas un objet");
    if (!manifest.contains("mods")) unreadable("clé \"mods\" absente");
    Manifest typed(std::move(manifest));
    // Windows and macOS fold letter case, accented and Cyrillic letters
    // included: two names that differ only by it would be one file there, so
    // no system takes them.
    for (Kind kind : KINDS) {
        // A fresh map for each kind, so the same name under two kinds is no collision.
        std::map<std::string, const FileEntry*> seen;
        for (const FileEntry& entry : typed.list(kind)) {
            // Keyed by the case-folded path text: "Mods/A.jar" after "mods/a.jar" fails because
            // the first entry's rel differs, while an exact duplicate rel passes, since
            // try_emplace keeps the first entry.
            auto [it, fresh] = seen.try_emplace(fold_name_case(path_text(entry.rel)), &entry);
            if (!fresh && it->second->rel != entry.rel)
                unreadable("\"" + it->second->name + "\" et \"" + entry.name + "\" ne diffèrent que par la casse");
        }
    }
    return typed;
}

// held and fetched_at are read and written only under slot_mutex, but fetch runs unlocked, so two
// callers that both find a stale copy may both fetch, and the last to finish is kept. fresh=true
// skips the cache. If fetch throws, the held copy and its time stay as they were.
std::shared_ptr<const Manifest> manifest_from_copy(std::shared_ptr<const Manifest>& held, double& fetched_at,
                                                   std::mutex& slot_mutex, bool fresh, Clock& clock,
                                                   const std::function<Manifest()>& fetch) {
    if (!fresh) {
        std::lock_guard lock(slot_mutex);
        if (held && clock.wall() - fetched_at < MANIFEST_TTL_S) return held;
    }
    auto manifest = std::make_shared<const Manifest>(fetch());  // a slow site must not block readers
    // Read after the fetch, so the TTL counts from when the copy arrived.
    const double now = clock.wall();
    std::lock_guard lock(slot_mutex);
    held = manifest;
    fetched_at = now;
    return manifest;
}

}  // namespace novrel::updater
