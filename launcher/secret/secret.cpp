// Scheme parsing and the order of the mechanisms; the per-OS files give
// _dpapi, _keyring and restrict_file.
#include "secret/secret.h"
#include "secret/secret_internal.h"

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/digest.h"
#include "common/text.h"
#include "log/log.h"
#include "platform/os_info.h"

namespace novrel::secret {

namespace {

const log::Logger logger("novrel.secret");

const std::string& service() {
    static const std::string s(KEYRING_SERVICE);
    return s;
}

std::string what_of(const std::exception_ptr& ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erreur inconnue";
    }
}

std::string read_dpapi(const std::string& payload, const Protection& with) {
    auto bytes = base64_decode(payload);
    if (!bytes) throw std::runtime_error("charge base64 invalide");
    std::string clear = with.dpapi(*bytes, false);
    if (!is_valid_utf8(clear)) throw std::runtime_error("résultat non UTF-8");
    return clear;
}

// Runs `call` on a thread of its own and waits at most `timeout_s` for it.
// libsecret's synchronous calls cannot be cancelled by time, so a stuck call
// is left running: it owns copies of all it uses (the store through its
// shared pointer), never this frame.
template <class T>
T within(double timeout_s, std::function<T()> call) {
    std::packaged_task<T()> task(std::move(call));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(std::chrono::duration<double>(timeout_s)) != std::future_status::ready)
        throw std::runtime_error(format("pas de réponse en %g s", timeout_s));
    return result.get();
}

}  // namespace

Protection system_protection() { return Protection{current_os() == Os::Windows, _dpapi, _keyring, KEYRING_TIMEOUT_S}; }

std::string protect(const std::string& token, const std::string& username) {
    return protect(token, username, system_protection());
}

std::string protect(const std::string& token, const std::string& username, const Protection& with) {
    // An entry left in the credential store by an earlier save stays there.
    if (token.empty()) return {};
    if (with.use_dpapi) {
        try {
            return "dpapi:" + base64_encode(with.dpapi(token, true));
        } catch (...) {
            logger.warning("DPAPI indisponible (%s) — repli", what_of(std::current_exception()));
        }
    }
    if (!username.empty() && with.keyring) {
        try {
            // Finding the store is bounded too: the bus may hang as well.
            const bool kept = within<bool>(with.keyring_timeout_s, [find = with.keyring, username, token] {
                auto store = find();
                if (!store) return false;
                store->set(service(), username, token);
                return true;
            });
            if (kept) return "keyring:" + username;
        } catch (...) {
            logger.warning("Trousseau refusé, token non enregistré (%s)", what_of(std::current_exception()));
            return {};
        }
    }
    // Nowhere safe to keep it: the player signs in again at the next start.
    logger.warning("Token non enregistré : aucune protection disponible (reconnexion au prochain lancement)");
    return {};
}

std::string unprotect(const std::string& stored, const std::string& username) {
    return unprotect(stored, username, system_protection());
}

std::string unprotect(const std::string& stored, const std::string& username, const Protection& with) {
    if (stored.empty()) return {};
    auto colon = stored.find(':');
    if (colon == std::string::npos) return stored;  // files of earlier versions
    std::string scheme = stored.substr(0, colon);
    std::string payload = stored.substr(colon + 1);
    if (scheme == "dpapi") {
        try {
            return read_dpapi(payload, with);
        } catch (...) {
            logger.warning("Token DPAPI illisible (%s) : reconnexion nécessaire", what_of(std::current_exception()));
            return {};
        }
    }
    if (scheme == "keyring") {
        if (!with.keyring) return {};
        try {
            const std::string account = payload.empty() ? username : payload;
            return within<std::string>(with.keyring_timeout_s, [find = with.keyring, account] {
                auto store = find();
                return store ? store->get(service(), account).value_or("") : std::string();
            });
        } catch (...) {
            logger.warning("keyring illisible (%s)", what_of(std::current_exception()));
            return {};
        }
    }
    if (scheme == "plain") return payload;
    return stored;
}

}  // namespace novrel::secret
