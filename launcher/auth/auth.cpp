/*
 * Calls the website's account API and turns each failure into an AuthError with a code and a
 * French message, or into an empty result. Sign-in, session check and skin upload go through
 * _request, which caps the answer and asks again only when the site could not be reached; the
 * other calls send one request on the shared session. Successful answers become a Session through
 * read_session.
 */
#include "auth/auth.h"
#include "auth/auth_internal.h"

#include <cctype>

#include "common/digest.h"
#include "common/files.h"
#include "common/retry.h"
#include "log/log.h"

namespace novrel::auth {

namespace {

const log::Logger logger("novrel.auth");

// Account answers are small; a bigger one is a broken or hostile site.
constexpr std::size_t MAX_ANSWER = 4u << 20;

const char* MSG_UNREACHABLE = "Site injoignable. Vérifie ta connexion Internet.";
const char* MSG_INVALID = "Réponse du site invalide.";

AuthError invalid_answer() { return AuthError("E-NET-02", MSG_INVALID); }

// Only a website that could not be reached in time is asked again.
bool unreachable(const net::TransportError& e) {
    // Only connection failures and timeouts count; every other transport error is final.
    return e.is_connection_failure() || e.kind() == net::FailureKind::Timeout;
}

net::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// The website's UUID in canonical form, or nothing when it is not a UUID.
std::optional<std::string> canonical_uuid(const std::string& s) {
    // Dashes anywhere are dropped and digits lowered, so upper-case or dash-free forms give the
    // same result; any other character rejects the string, and exactly 32 digits must remain
    // before the 8-4-4-4-12 dashes are put back.
    std::string hex;
    for (char c : s) {
        if (c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (hex.size() != 32) return std::nullopt;
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// The Session of a success answer; `token` given for validate (whose answer
// carries none), read from the body otherwise. Nothing when unreadable.
std::optional<Session> read_session(const net::Response& r, const std::optional<std::string>& token) {
    // Non-JSON, a non-object, or no non-empty string username gives nothing, as does a missing or
    // empty token when none was given.
    Json body;
    try {
        body = r.json();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!body.is_object()) return std::nullopt;
    auto name = body.find("username");
    if (name == body.end() || !name->is_string() || name->get<std::string>().empty()) return std::nullopt;
    Session s;
    s.username = name->get<std::string>();
    if (token) {
        s.token = *token;
    } else {
        auto t = body.find("token");
        if (t == body.end() || !t->is_string() || t->get<std::string>().empty()) return std::nullopt;
        s.token = t->get<std::string>();
    }
    // An absent, empty or malformed uuid does not fail the answer: the username's offline UUID is
    // used instead.
    auto u = body.find("uuid");
    std::optional<std::string> uuid;
    if (u != body.end() && u->is_string() && !u->get<std::string>().empty())
        uuid = canonical_uuid(u->get<std::string>());
    s.uuid = uuid ? *uuid : offline_uuid(s.username);
    return s;
}

}  // namespace

std::string offline_uuid(std::string_view name) {
    std::string d = md5_raw("OfflinePlayer:" + std::string(name));
    // Byte 6 gets version 3 and byte 8 the RFC 4122 variant bits 10, so the third group starts
    // with 3 and the fourth with 8, 9, a or b.
    d[6] = static_cast<char>((static_cast<unsigned char>(d[6]) & 0x0F) | 0x30);
    d[8] = static_cast<char>((static_cast<unsigned char>(d[8]) & 0x3F) | 0x80);
    std::string hex = to_hex(d);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string _server_message(const net::Response& response, const std::string& fallback) {
    Json body;
    try {
        body = response.json();
    } catch (const Json::exception&) {
        return fallback;
    }
    if (!body.is_object()) return fallback;
    auto e = body.find("error");
    // Null, false, zero, an empty string and an empty array or object all mean no message.
    if (e == body.end() || e->is_null()) return fallback;
    if (e->is_boolean() && !e->get<bool>()) return fallback;
    if (e->is_number() && e->get<double>() == 0) return fallback;
    if ((e->is_string() && e->get<std::string>().empty()) || (e->is_structured() && e->empty())) return fallback;
    // A non-string error such as {"code":3} is shown as its JSON text.
    std::string text = e->is_string() ? e->get<std::string>() : dump_json(*e);
    // 160 characters, not bytes: never cut a UTF-8 sequence in half.
    size_t chars = 0, i = 0;
    while (i < text.size() && chars < 160) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; "é" (0xC3 0xA9), for example, advances two
        // bytes and counts as one character.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    // A last sequence cut short by the end of the text leaves i past the size, hence the min.
    return text.substr(0, std::min(i, text.size()));
}

// api_url_ is built from website_url_ after the move, which works only because website_url_ is
// declared first.
Client::Client(std::string website_url, Clock& clock)
    : website_url_(std::move(website_url)),
      api_url_(website_url_ + "/api"),
      clock_(&clock),
      http_(net::quick_session(clock)) {}

net::Response _request(net::Session& http, Clock& clock, net::Request request) {
    request.max_body = MAX_ANSWER;
    try {
        return retry(
            clock, ATTEMPTS, [&](int) { return http.request(request); },
            [&](int attempt, const std::exception& error) -> std::optional<double> {
                // Any other error gives no pause and ends the attempts; an unreachable site is
                // asked again after 0.6 s times the attempt number, 0.6 s then 1.2 s.
                const auto* e = dynamic_cast<const net::TransportError*>(&error);
                if (!e || !unreachable(*e)) return std::nullopt;
                logger.warning("%s %s : essai %d/%d échoué (%s)", request.method, request.url, attempt, ATTEMPTS,
                               e->kind_name());
                return 0.6 * attempt;
            });
    } catch (const net::TransportError& e) {
        // Whatever ended the attempts, an unreachable site becomes E-NET-01 and every other
        // transport or HTTP error E-NET-02.
        if (unreachable(e)) throw AuthError("E-NET-01", MSG_UNREACHABLE);
        throw invalid_answer();
    } catch (const net::HttpError&) {
        throw invalid_answer();
    }
}

Session Client::login(const std::string& username, const std::string& password) {
    net::Request r;
    r.method = "POST";
    r.url = api_url_ + "/auth/login";
    r.json = Json{{"username", username}, {"password", password}};
    r.timeout = TIMEOUT;
    net::Response res = _request(http_, *clock_, std::move(r));
    // Checked in order: 429, then any 5xx, then any other non-200, which prefers the site's own
    // error text; a 503 gives E-SRV-01, a 401 E-AUTH-01.
    if (res.status == 429) throw AuthError("E-AUTH-04", "Trop de tentatives. Réessaie dans une minute.");
    if (res.status >= 500)
        throw AuthError("E-SRV-01", "Le site a répondu avec une erreur (HTTP " + std::to_string(res.status) + ").");
    if (res.status != 200) throw AuthError("E-AUTH-01", _server_message(res, "Pseudo ou mot de passe incorrect."));
    auto s = read_session(res, std::nullopt);
    if (!s) throw invalid_answer();
    return *s;
}

std::pair<std::string, std::string> Client::discord_start() {
    // 16 random bytes make a 32-character hex code that the caller keeps for discord_poll.
    std::string code = to_hex(secure_random_bytes(16));
    return {code, website_url_ + "/auth/discord?launcher=" + code};
}

std::optional<Session> Client::discord_poll(const std::string& code) {
    net::Request r;
    r.url = api_url_ + "/auth/launcher/" + net::encode_path_segment(code);
    r.timeout = {3, 8};
    r.max_body = MAX_ANSWER;
    net::Response res;
    try {
        // Sent once without retries; an HttpError only means no answer this round.
        res = http_.request(r);
    } catch (const net::HttpError& e) {
        logger.debug("Discord : pas encore (%s)", std::string(e.what()));
        return std::nullopt;
    }
    if (res.status == 429) throw AuthError("E-AUTH-04", "Trop de tentatives. Réessaie dans une minute.");
    // Other statuses mean the sign-in is not finished; only a 200 with an unusable body fails.
    if (res.status != 200) return std::nullopt;
    auto s = read_session(res, std::nullopt);
    if (!s) throw invalid_answer();
    return s;
}

std::optional<Session> Client::validate(const std::string& token) {
    if (token.empty()) return std::nullopt;
    net::Request r;
    r.url = api_url_ + "/auth/validate";
    r.headers = bearer(token);
    r.timeout = TIMEOUT;
    net::Response res;
    try {
        res = _request(http_, *clock_, std::move(r));
    } catch (const AuthError& e) {
        logger.info("Reprise de session impossible : %s", std::string(e.what()));
        return std::nullopt;
    }
    if (res.status != 200) return std::nullopt;
    // The checked token is passed because this answer carries none.
    return read_session(res, token);
}

void Client::logout(const std::string& token) {
    if (token.empty()) return;
    net::Request r;
    r.method = "POST";
    r.url = api_url_ + "/auth/logout";
    r.headers = bearer(token);
    r.timeout = {3, 5};
    r.max_body = MAX_ANSWER;
    try {
        // Best effort: one short attempt, the answer ignored, any exception only logged.
        http_.request(r);
    } catch (const std::exception& e) {
        logger.debug("Déconnexion sur le site ignorée : %s", std::string(e.what()));
    }
}

std::string Client::game_token(const Session& session) {
    net::Request r;
    r.method = "POST";
    r.url = api_url_ + "/auth/jeu";
    r.headers = bearer(session.token);
    r.timeout = {3, 6};
    r.max_body = MAX_ANSWER;
    try {
        net::Response res = http_.request(r);
        // Every failure, a 4xx or 5xx status, a non-object body, a missing or null jeton, or an
        // exception, yields an empty string.
        if (res.status >= 400) {
            logger.warning("jeton de jeu refusé (%s)", std::to_string(res.status));
            return {};
        }
        Json body = res.json();
        if (!body.is_object()) {
            logger.warning("jeton de jeu : %s", std::string("InvalidJSON"));
            return {};
        }
        auto j = body.find("jeton");
        if (j == body.end() || j->is_null()) return {};
        return j->is_string() ? j->get<std::string>() : dump_json(*j);
    } catch (const net::TransportError& e) {
        logger.warning("jeton de jeu : %s", e.kind_name());
    } catch (const Json::exception&) {
        logger.warning("jeton de jeu : %s", std::string("InvalidJSON"));
    } catch (const std::exception&) {
        logger.warning("jeton de jeu : %s", std::string("HttpError"));
    }
    return {};
}

void Client::upload_skin(const Session& session, const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) throw AuthError("E-SKIN-01", "Fichier de skin illisible.");
    net::Request r;
    r.method = "POST";
    r.url = api_url_ + "/skin";
    r.headers = bearer(session.token);
    // The whole file goes as one part named skin, always labelled skin.png and image/png.
    r.multipart.push_back({"skin", "skin.png", "image/png", std::move(*bytes)});
    r.timeout = {3, 20};
    net::Response res = _request(http_, *clock_, std::move(r));
    if (res.status == 401) throw AuthError("E-AUTH-02", "Session expirée : reconnecte-toi.");
    // 401 asks the player to sign in again; any other non-200 uses the site's error text or the
    // 64×64 PNG hint.
    if (res.status != 200) throw AuthError("E-SKIN-02", _server_message(res, "Skin refusé (PNG 64×64 attendu)."));
}

std::optional<std::string> Client::fetch_skin(const std::string& username) {
    net::Request r;
    r.url = api_url_ + "/skin/" + net::encode_path_segment(username);
    r.timeout = {3, 10};
    r.max_body = MAX_ANSWER;
    try {
        net::Response res = http_.request(r);
        // An empty 200 body counts as no skin, like any other status or exception.
        if (res.status == 200 && !res.body.empty()) return std::move(res.body);
    } catch (const std::exception& e) {
        logger.debug("Skin de %s indisponible : %s", username, std::string(e.what()));
    }
    return std::nullopt;
}

}  // namespace novrel::auth
