/*
 * Serves the development website's account routes from one Store that every handler shares,
 * guarded by its mutex. Configured accounts get a fresh salt and a PBKDF2 hash when the routes are
 * mounted. A password sign-in is rate-limited per peer and name and issues a random website token,
 * which validate, logout, game-token issuing and skin upload then find through the Bearer header.
 * The Discord path pairs a launcher code with a form sign-in: the form files a website token under
 * the code, and one launcher poll collects it. Game tokens work once and expire after ten minutes.
 */
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/digest.h"
#include "common/files.h"
#include "common/text.h"
#include "faults.h"
#include "site.h"

namespace devsite {

namespace {

using nlohmann::json;

// Hashing cost: enough to be a real hash, small enough for tests that sign
// in hundreds of times.
constexpr int PBKDF2_ITERATIONS = 20000;
// Failures are counted per peer address and name. After five failures, the sixth attempt inside
// the window gets 429 and its password is never checked.
constexpr int MAX_FAILURES = 5;            // failed sign-ins before 429
constexpr double FAILURE_WINDOW_S = 60;    // ... within this window
constexpr int MAX_POLLS_PER_MINUTE = 120;  // Discord polls per code
// Seconds a game token stays usable after it is issued. The same value goes back to the client as
// expire_dans.
constexpr double GAME_TOKEN_LIFE_S = 600;

// Seconds on the steady clock. Only the difference between two calls means anything, and that is
// all the rate limits and expiries use.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Returns the raw 32-byte PBKDF2-HMAC-SHA256 output as bytes, not text. An OpenSSL failure becomes
// a runtime_error.
std::string pbkdf2(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          PBKDF2_ITERATIONS, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("PBKDF2");
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

struct Account {
    std::string name;  // as registered; sign-in ignores case
    // 16 random bytes drawn per account each time the routes are mounted. The hash is the raw
    // pbkdf2 output over the password and this salt.
    std::string salt;
    std::string hash;
};

// A count plus the time of its first event. Sign-in failures and launcher polls both use it, and
// it is reset once that first event is older than the window.
struct Failures {
    int count = 0;
    double first = 0;
};

struct GameToken {
    std::string username;
    // Absolute expiry on the now() clock: issue time plus GAME_TOKEN_LIFE_S.
    double expires = 0;
};

// All mutable state of the account routes. Handlers hold mutex around every access, and the
// helpers below expect the caller to already hold it.
struct Store {
    std::mutex mutex;
    std::map<std::string, Account> accounts;       // key: lower-case name
    std::map<std::string, std::string> tokens;     // website token -> lower-case name
    std::map<std::string, Failures> failures;      // peer + name -> recent failures
    std::map<std::string, std::string> discord;    // code -> website token, once signed in
    std::map<std::string, Failures> polls;         // code -> polls in the last minute
    std::map<std::string, GameToken> game_tokens;  // one use, 10 minutes
    json issued = json::array();                   // {"username", "jeton"} for tests
    json redeemed = json::array();                 // tokens the game presented, in order
    std::filesystem::path skins_dir;

    // Looks the name up case-insensitively and compares the hashes with CRYPTO_memcmp, whose
    // running time does not depend on where the bytes differ. An unknown name still pays for one
    // PBKDF2 run with a fixed salt, so a wrong name and a wrong password take about as long; both
    // return null.
    const Account* check(const std::string& name, const std::string& password) {
        auto it = accounts.find(novrel::lower(name));
        if (it == accounts.end()) {
            pbkdf2(password, "same-cost-for-unknown-names");
            return nullptr;
        }
        std::string h = pbkdf2(password, it->second.salt);
        if (CRYPTO_memcmp(h.data(), it->second.hash.data(), h.size()) != 0) return nullptr;
        return &it->second;
    }

    // A website token is the hex of 32 random bytes, mapped to the lower-case name. Only the
    // logout route removes it.
    std::string new_token(const std::string& name) {
        std::string t = novrel::to_hex(novrel::secure_random_bytes(32));
        tokens[t] = novrel::lower(name);
        return t;
    }

    // The account of a "Bearer" header, or nothing.
    const Account* bearer(const httplib::Request& req) {
        std::string h = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        if (h.rfind(prefix, 0) != 0) return nullptr;
        auto it = tokens.find(h.substr(prefix.size()));
        if (it == tokens.end()) return nullptr;
        // A token whose account is not found yields null, just like an unknown token.
        auto a = accounts.find(it->second);
        return a == accounts.end() ? nullptr : &a->second;
    }
};

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Title and body go into the HTML verbatim. Callers pass fixed text, or a code that has already
// passed valid_code.
void page(httplib::Response& res, int status, const std::string& title, const std::string& body_html) {
    res.status = status;
    res.set_content("<!doctype html><meta charset=utf-8><title>" + title + "</title><h1>" + title + "</h1>" + body_html,
                    "text/html; charset=utf-8");
}

// Accepts exactly 32 lowercase hex digits. The regex is rebuilt on every call.
bool valid_code(const std::string& code) { return std::regex_match(code, std::regex("[0-9a-f]{32}")); }

// Width and height from a PNG's IHDR; nothing when it is not a PNG.
std::optional<std::pair<unsigned, unsigned>> png_size(const std::string& b) {
    static const std::string sig("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes cover the signature, the chunk length, the IHDR tag at offset 12, and the width and
    // height words at offsets 16 and 20.
    if (b.size() < 24 || b.compare(0, 8, sig) != 0 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
    // Reads four bytes big-endian: bytes 00 00 00 40 give 64.
    auto be32 = [&](size_t i) {
        return (static_cast<unsigned>(static_cast<unsigned char>(b[i])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(b[i + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(b[i + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(b[i + 3]));
    };
    return std::make_pair(be32(16), be32(20));
}

}  // namespace

// The Store sits in a shared_ptr that each handler captures, so it lives as long as the routes.
// Seeded accounts are keyed by lower-case name, so if two configured names differ only in case,
// the later one wins.
void mount_accounts(Site& site) {
    auto store = std::make_shared<Store>();
    store->skins_dir = site.options.data_dir / "skins";
    std::filesystem::create_directories(store->skins_dir);
    for (const auto& [name, password] : site.options.accounts) {
        Account a{name, novrel::secure_random_bytes(16), {}};
        a.hash = pbkdf2(password, a.salt);
        store->accounts[novrel::lower(name)] = std::move(a);
    }
    auto& srv = site.server;

    // A body that is not an object with string username and password gets 400. Parsing with
    // exceptions off yields a discarded value instead of throwing.
    srv.Post("/api/auth/login", [store](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
            !body.contains("password") || !body["password"].is_string())
            return send_json(res, 400, {{"error", "Requête invalide."}});
        std::string name = body["username"], password = body["password"];
        std::lock_guard lock(store->mutex);
        // The peer address and the lower-case name are joined by a newline to form the key.
        std::string key = req.remote_addr + "\n" + novrel::lower(name);
        auto& f = store->failures[key];
        // Example: five failures starting at t=100 mean a request at t=130 gets 429 with
        // Retry-After int(60-30)+1 = 31. At t=161 the first failure is more than 60 s old, so the
        // counter restarts.
        if (f.count > 0 && now() - f.first > FAILURE_WINDOW_S) f = {};
        if (f.count >= MAX_FAILURES) {
            res.set_header("Retry-After", std::to_string(static_cast<int>(FAILURE_WINDOW_S - (now() - f.first)) + 1));
            return send_json(res, 429, {{"error", "Trop de tentatives."}});
        }
        // Refused requests are not counted, so a blocked client does not extend its own lockout.
        const Account* a = store->check(name, password);
        if (!a) {
            // Only the first failure of a window sets its start time; later ones just add to the
            // count.
            if (f.count++ == 0) f.first = now();
            return send_json(res, 401, {{"error", "Pseudo ou mot de passe incorrect."}});
        }
        store->failures.erase(key);
        std::fprintf(stderr, "connexion : %s\n", a->name.c_str());
        send_json(res, 200, {{"username", a->name}, {"token", store->new_token(a->name)}});
    });

    // Returns the registered spelling of the name for a live Bearer token, and 401 otherwise.
    srv.Get("/api/auth/validate", [store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(store->mutex);
        const Account* a = store->bearer(req);
        if (!a) return send_json(res, 401, {{"error", "Jeton invalide."}});
        send_json(res, 200, {{"username", a->name}});
    });

    // Always answers 200. A missing, malformed or unknown token is ignored; a known one is erased,
    // so later Bearer lookups with it fail.
    srv.Post("/api/auth/logout", [store](const httplib::Request& req, httplib::Response& res) {
        std::string h = req.get_header_value("Authorization");
        std::lock_guard lock(store->mutex);
        if (h.rfind("Bearer ", 0) == 0) store->tokens.erase(h.substr(7));
        send_json(res, 200, {{"ok", true}});
    });

    // The code is not format-checked here, so any path segment gets its own poll counter.
    srv.Get(R"(/api/auth/launcher/([^/]+))", [store](const httplib::Request& req, httplib::Response& res) {
        std::string code = req.matches[1];
        std::lock_guard lock(store->mutex);
        auto& p = store->polls[code];
        // Same windowing as sign-in: the 121st poll within 60 s of the first gets 429, and the
        // count keeps rising until the window resets.
        if (p.count > 0 && now() - p.first > 60) p = {};
        if (p.count++ == 0) p.first = now();
        if (p.count > MAX_POLLS_PER_MINUTE) return send_json(res, 429, {{"error", "Trop de requêtes."}});
        auto it = store->discord.find(code);
        if (it == store->discord.end()) return send_json(res, 404, {{"error", "En attente."}});
        std::string token = it->second;
        // The entry is erased before the token check, so a successful form sign-in is collected by
        // exactly one poll; the next poll sees 404 again.
        store->discord.erase(it);  // handed over once
        auto t = store->tokens.find(token);
        // A token logged out between the form sign-in and the poll is reported as still waiting.
        if (t == store->tokens.end()) return send_json(res, 404, {{"error", "En attente."}});
        send_json(res, 200, {{"username", store->accounts[t->second].name}, {"token", token}});
    });

    // Stand-in for the Discord sign-in: a form that signs in with an account
    // of this site and files the token under the launcher's code.
    srv.Get("/auth/discord", [](const httplib::Request& req, httplib::Response& res) {
        // The code is checked before it is written into the form, so only hex digits reach the
        // HTML.
        std::string code = req.get_param_value("launcher");
        if (!valid_code(code)) return page(res, 400, "Code de connexion invalide", "");
        page(res, 200, "Connexion Discord (site de développement)",
             "<form method=post action=\"/auth/discord\">"
             "<input type=hidden name=launcher value=\"" +
                 code +
                 "\">"
                 "<label>Pseudo <input name=username autocomplete=username></label> "
                 "<label>Mot de passe <input name=password type=password></label> "
                 "<button type=submit>Se connecter</button></form>");
    });
    // A successful sign-in files a new website token under the code, replacing any token filed
    // earlier for the same code.
    srv.Post("/auth/discord", [store](const httplib::Request& req, httplib::Response& res) {
        std::string code = req.get_param_value("launcher");
        if (!valid_code(code)) return page(res, 400, "Code de connexion invalide", "");
        std::lock_guard lock(store->mutex);
        const Account* a = store->check(req.get_param_value("username"), req.get_param_value("password"));
        if (!a) return page(res, 401, "Pseudo ou mot de passe incorrect", "");
        store->discord[code] = store->new_token(a->name);
        page(res, 200, "Connexion réussie", "<p>Tu peux retourner dans le launcher.</p>");
    });

    // Expired game tokens are swept before a new one is issued, so the map keeps only live, unused
    // ones.
    srv.Post("/api/auth/jeu", [store](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(store->mutex);
        const Account* a = store->bearer(req);
        if (!a) return send_json(res, 401, {{"error", "Jeton invalide."}});
        for (auto it = store->game_tokens.begin(); it != store->game_tokens.end();)
            it = it->second.expires < now() ? store->game_tokens.erase(it) : std::next(it);
        // Hex of 24 random bytes, stored with the registered name and an expiry 600 s ahead, and
        // appended to issued for the admin route.
        std::string jeton = novrel::to_hex(novrel::secure_random_bytes(24));
        store->game_tokens[jeton] = {a->name, now() + GAME_TOKEN_LIFE_S};
        store->issued.push_back({{"username", a->name}, {"jeton", jeton}});
        send_json(res, 200, {{"jeton", jeton}, {"expire_dans", static_cast<int>(GAME_TOKEN_LIFE_S)}});
    });
    // What the game server's mod calls when the player joins: each game
    // token works once, within its 10 minutes.
    srv.Post("/api/auth/jeu/verifier", [store](const httplib::Request& req, httplib::Response& res) {
        // Looking a token up consumes it. A live token returns its name and is erased, so a second
        // call gets 404. An expired token is also erased and gets 404.
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("jeton") || !body["jeton"].is_string())
            return send_json(res, 400, {{"error", "Requête invalide."}});
        std::lock_guard lock(store->mutex);
        auto it = store->game_tokens.find(body["jeton"].get<std::string>());
        if (it == store->game_tokens.end() || it->second.expires < now()) {
            if (it != store->game_tokens.end()) store->game_tokens.erase(it);
            return send_json(res, 404, {{"error", "Jeton de jeu inconnu ou expiré."}});
        }
        std::string name = it->second.username;
        store->game_tokens.erase(it);
        send_json(res, 200, {{"username", name}});
    });

    // What the game side does when it joins: presents its token, which
    // works once, within its 10 minutes; each success is recorded.
    srv.Post("/api/auth/jeu/presenter", [store](const httplib::Request& req, httplib::Response& res) {
        // Same checks and one-use rule as the verify route. Each success is also appended to
        // redeemed in the order tokens were presented.
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("jeton") || !body["jeton"].is_string())
            return send_json(res, 400, {{"error", "Requête invalide."}});
        std::lock_guard lock(store->mutex);
        const std::string jeton = body["jeton"].get<std::string>();
        auto it = store->game_tokens.find(jeton);
        if (it == store->game_tokens.end() || it->second.expires < now()) {
            if (it != store->game_tokens.end()) store->game_tokens.erase(it);
            return send_json(res, 404, {{"error", "Jeton de jeu inconnu ou expiré."}});
        }
        std::string name = it->second.username;
        store->game_tokens.erase(it);
        store->redeemed.push_back({{"username", name}, {"jeton", jeton}});
        std::fprintf(stderr, "jeton de jeu présenté : %s\n", name.c_str());
        send_json(res, 200, {{"username", name}});
    });
    // The tests' view of the game tokens: every one issued and every one
    // presented, with their values (loopback admin only).
    srv.Get("/_admin/game-tokens", [store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(store->mutex);
        send_json(res, 200, {{"issued", store->issued}, {"redeemed", store->redeemed}});
    });

    // The lock covers only the token lookup. The name is copied out so the upload is checked and
    // written without holding the lock.
    srv.Post("/api/skin", [store](const httplib::Request& req, httplib::Response& res) {
        std::string key;
        {
            std::lock_guard lock(store->mutex);
            const Account* a = store->bearer(req);
            if (!a) return send_json(res, 401, {{"error", "Session expirée."}});
            key = novrel::lower(a->name);
        }
        if (!req.has_file("skin")) return send_json(res, 400, {{"error", "Champ « skin » manquant."}});
        const std::string& png = req.get_file_value("skin").content;
        auto size = png_size(png);
        // Width must be 64 and height 64 or 32. Data without the PNG signature and IHDR tag is
        // refused with the same message.
        if (!size || size->first != 64 || (size->second != 64 && size->second != 32))
            return send_json(res, 400, {{"error", "Le skin doit être une image PNG de 64×64 ou 64×32."}});
        // The file name is the hex of the lower-case name, so a new upload replaces that account's
        // earlier file.
        novrel::write_file_atomic(store->skins_dir / (novrel::to_hex(key) + ".png"), png);
        send_json(res, 200, {{"ok", true}});
    });
    srv.Get(R"(/api/skin/([^/]+))", [store](const httplib::Request& req, httplib::Response& res) {
        // The name is lower-cased, so lookups ignore case. Unregistered names get 404 before any
        // file is touched.
        std::string key = novrel::lower(req.matches[1].str());
        {
            std::lock_guard lock(store->mutex);
            if (!store->accounts.count(key)) return send_json(res, 404, {{"error", "Joueur inconnu."}});
        }
        // File names are the hex of the account name: no path from the request.
        auto file = store->skins_dir / (novrel::to_hex(key) + ".png");
        if (!std::filesystem::exists(file)) return send_json(res, 404, {{"error", "Pas de skin."}});
        serve_file(req, res, file, "image/png");
    });
}

}  // namespace devsite
