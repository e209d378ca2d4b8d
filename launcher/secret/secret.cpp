// Scheme parsing and the order of the mechanisms; the per-OS files give
// _dpapi, _keyring and restrict_file.
#include "secret/secret.h"
#include "secret/secret_internal.h"

#include <exception>
#include <stdexcept>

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

}  // namespace

Protection system_protection() { return Protection{current_os() == Os::Windows, _dpapi, _keyring}; }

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
    auto store = (!username.empty() && with.keyring) ? with.keyring() : nullptr;
    if (store) {
        try {
            store->set(service(), username, token);
            return "keyring:" + username;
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
        auto store = with.keyring ? with.keyring() : nullptr;
        if (!store) return {};
        try {
            return store->get(service(), payload.empty() ? username : payload).value_or("");
        } catch (...) {
            logger.warning("keyring illisible (%s)", what_of(std::current_exception()));
            return {};
        }
    }
    if (scheme == "plain") return payload;
    return stored;
}

}  // namespace novrel::secret
