// Signing the player in and out: saved sign-in, name and password, Discord
// through the website in the browser, sign-out.
#include <exception>

#include "auth/auth.h"
#include "common/errors.h"
#include "common/text.h"
#include "log/log.h"
#include "platform/desktop.h"
#include "secret/secret.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

// How long the website may take to hand over a Discord sign-in.
constexpr double DISCORD_LIMIT_S = 300.0;

Json signed_in(const auth::Session& s) { return Json{{"ok", true}, {"username", s.username}, {"uuid", s.uuid}}; }

// The page's value as text: null gives "", other non-texts their JSON form.
std::string as_text(const Json& v) {
    if (v.is_null()) return {};
    return v.is_string() ? v.get<std::string>() : dump_json(v);
}

}  // namespace

void Api::set_browser_opener(BrowserOpener opener) {
    _store(_browser_opener, std::shared_ptr<const BrowserOpener>(
                                opener ? std::make_shared<const BrowserOpener>(std::move(opener)) : nullptr));
}

bool Api::_open_browser(const std::string& url) {
    auto opener = _load(_browser_opener);
    try {
        return opener ? (*opener)(url) : desktop::open_browser(url);
    } catch (const std::exception& e) {
        logger.debug("Navigateur non ouvert : %s", std::string(e.what()));
        return false;
    }
}

void Api::_sign_in(const auth::Session& session) {
    // Before any lock: the credential store may take up to its time-out, and
    // a store that does not answer only costs the next start its sign-in.
    const std::string stored = secret::protect(session.token, session.username);
    _store(_session, std::shared_ptr<const auth::Session>(std::make_shared<const auth::Session>(session)));
    _with_settings([&](config::Settings& s) {
        s.put("username", session.username);
        s.put("token", session.token);
        _token_at_rest = {session.token, session.username, stored, true};
        _save_settings_locked();
    });
}

std::string Api::_saved_token() {
    const TokenAtRest before = _with_settings([&](const config::Settings&) { return _token_at_rest; });
    if (before.read) return before.clear;
    const std::string clear = secret::unprotect(before.stored, before.username);
    // A token of an earlier file kept in clear is protected at the next save.
    std::string stored = before.stored;
    if (!clear.empty() && stored.rfind("dpapi:", 0) != 0 && stored.rfind("keyring:", 0) != 0)
        stored = secret::protect(clear, before.username);
    _with_settings([&](config::Settings& s) {
        // A sign-in or sign-out meanwhile has the last word.
        if (_token_at_rest.read || _token_at_rest.stored != before.stored) return;
        _token_at_rest = {clear, before.username, stored, true};
        s.put("token", clear);
    });
    return clear;
}

Json Api::resume_session() {
    const std::string token = _saved_token();
    auto session = _auth->validate(token);
    if (!session) return Json{{"ok", false}};
    _store(_session, std::shared_ptr<const auth::Session>(std::make_shared<const auth::Session>(*session)));
    return signed_in(*session);
}

Json Api::login(const Json& username, const Json& password) {
    std::string name(trim(as_text(username)));
    std::string secret = as_text(password);
    if (name.empty() || secret.empty()) throw AuthError("E-AUTH-00", "Renseigne ton pseudo et ton mot de passe.");
    // A refused sign-in reaches the page with its code (_result_of).
    const auth::Session session = _auth->login(name, secret);
    _sign_in(session);
    logger.info("Connecté : %s", session.username);
    return signed_in(session);
}

Json Api::login_discord() {
    auto [code, url] = _auth->discord_start();
    {
        // Code and start time are one value: a poll never sees one without the other.
        std::lock_guard lock(_fields_mutex);
        _discord_code = code;
        _discord_since = _clock.wall();
    }
    if (!_open_browser(url)) logger.info("Navigateur non ouvert pour la connexion Discord");
    return Json{{"ok", true}, {"url", url}};
}

Json Api::poll_discord() {
    std::string code;
    double since = 0.0;
    {
        std::lock_guard lock(_fields_mutex);
        code = _discord_code;
        since = _discord_since;
    }
    // Forgets the sign-in polled here, not one that login_discord started meanwhile.
    auto forget = [&] {
        std::lock_guard lock(_fields_mutex);
        if (_discord_code == code) _discord_code.clear();
    };
    if (code.empty()) throw AuthError("E-AUTH-05", "Aucune connexion Discord en cours.");
    if (_clock.wall() - since > DISCORD_LIMIT_S) {
        forget();
        throw AuthError("E-AUTH-06", "La connexion Discord a expiré (5 min). Recommence.");
    }
    std::optional<auth::Session> session;
    try {
        session = _auth->discord_poll(code);
    } catch (const AuthError&) {
        forget();  // the website ended this sign-in
        throw;
    }
    if (!session) return Json{{"ok", false}, {"attente", true}};
    forget();
    _sign_in(*session);
    logger.info("Connecté par Discord : %s", session->username);
    return signed_in(*session);
}

Json Api::cancel_discord() {
    std::lock_guard lock(_fields_mutex);
    _discord_code.clear();
    return Json{{"ok", true}};
}

Json Api::logout() {
    // What this sign-out ends is what it read here: a sign-in that completes
    // while the website is being told must survive it.
    const auto ended = _load(_session);
    const std::string token = _saved_token();
    _auth->logout(token);
    {
        std::lock_guard lock(_fields_mutex);
        if (_session == ended) _session.reset();
    }
    _with_settings([&](config::Settings& s) {
        if (s.token() != token) return;
        s.put("token", "");
        _token_at_rest = {"", s.username(), "", true};
        _save_settings_locked();
    });
    return Json{{"ok", true}};
}

}  // namespace novrel::webapp
