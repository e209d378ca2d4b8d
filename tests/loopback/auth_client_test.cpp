// The account client's statuses and codes against the development site.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "auth/auth.h"
#include "auth/auth_internal.h"
#include "common/clock.h"
#include "log/log.h"
#include "support/devsite.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace novrel::auth {
namespace {

using nlohmann::json;

// Keeps only records from the "novrel.auth" logger at Info or above, each written as level name, a
// space, then the message; the mutex guards `lines` against emit calls from other threads.
class Capture : public log::Handler {
public:
    Capture() : Handler(log::Level::Debug) {}
    void emit(const log::Record& r) override {
        std::lock_guard lock(mutex);
        if (r.logger == "novrel.auth" && r.level >= log::Level::Info)
            lines.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// A 64 x `h` PNG head: the site reads only the signature and IHDR.
std::string png_head(unsigned w, unsigned h) {
    // The length 16 is given explicitly because the literal holds NUL bytes, and constructing a
    // string from a bare char pointer would stop at the first of them.
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width, then height, each as four bytes with the most significant first; for example 64 gives
    // 00 00 00 40.
    for (unsigned v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    // Explicit length again, because the literal holds NUL bytes.
    s += std::string("\x08\x06\0\0\0", 5);
    return s + std::string(4, '\0');
}

// What an operation gave, as one comparable line.
template <class F>
std::string outcome(F&& op) {
    // Returns the operation's own string, or "code message" when it throws AuthError, so one
    // EXPECT_EQ covers both success and refusal; other exceptions pass through.
    try {
        return op();
    } catch (const AuthError& e) {
        return e.code() + " " + e.message();
    }
}

// "session <username> <uuid>", with " no-token" appended when the token is empty, or "absent" when
// the optional is empty.
std::string describe(const std::optional<Session>& s) {
    return s ? "session " + s->username + " " + s->uuid + (s->token.empty() ? " no-token" : "") : "absent";
}

TEST(AuthClient, StatusesAndCodes) {
    test::DevSite site({"--account", "Joueur:secret1", "--account", "Autre:secret2"});
    test::Sandbox sandbox;
    // ManualClock records the requested sleeps instead of waiting; the test later checks that no
    // case slept.
    ManualClock clock;
    Client client(site.origin(), clock);

    // The lowercase name logs in, and the session carries the spelling the site stored.
    const Session joueur = client.login("joueur", "secret1");
    EXPECT_EQ(joueur.username, "Joueur");  // as the website spells it
    EXPECT_EQ(joueur.uuid, offline_uuid("Joueur"));
    EXPECT_EQ(joueur.token.size(), 64u);

    // 64 x 32 is accepted by the site, while 10 x 10 draws its size refusal.
    const std::string good_png = sandbox.write("skin.png", png_head(64, 32)).string();
    const std::string bad_png = sandbox.write("petit.png", png_head(10, 10)).string();
    // 300 characters, longer than the 160 the client keeps of a site message.
    const std::string long_error(300, 'x');
    // Mixed-case hex with no dashes; the client must return it lowercase and dashed as
    // 01234567-89ab-cdef-0123-456789abcdef.
    const std::string uuid_hex = "0123456789ABCDEF0123456789abcdef";

    // Each helper returns a closure that copies its arguments and holds the client by reference,
    // so the call happens only once the loop has set that case's faults.
    auto login = [&](const std::string& name, const std::string& pw) {
        return [&, name, pw] {
            Session s = client.login(name, pw);
            return "session " + s.username + " " + s.uuid;
        };
    };
    auto poll = [&](const std::string& code) { return [&, code] { return describe(client.discord_poll(code)); }; };
    auto validate = [&](const std::string& token) { return [&, token] { return describe(client.validate(token)); }; };
    auto upload = [&](const Session& s, const std::string& path) {
        return [&, s, path] {
            client.upload_skin(s, path);
            return std::string("stored");
        };
    };
    auto game_token = [&](const Session& s) {
        return [&, s] {
            std::string t = client.game_token(s);
            return t.empty() ? std::string("empty") : "jeton " + std::to_string(t.size());
        };
    };
    const std::string code(32, 'a');
    // A Session the site never issued, used wherever the site has to refuse the caller.
    const Session stranger{"Joueur", "", "pas-un-jeton"};

    struct Case {
        const char* name;
        json faults;  // list of faults set before the call
        std::function<std::string()> op;
        std::string want;
    };
    // Each fault names a path and can give the statuses to reply with, a body, headers,
    // body_repeat, cut_after or times. "huge body" sends 1024 braces 8192 times, which is 8 MiB.
    // "redirect loop" answers 307 sixty times. The cases run in order: "skin: stored" uploads the
    // 64 x 32 head that the downloads at the end expect.
    const std::vector<Case> cases = {
        {"login: wrong password", {}, login("Joueur", "faux"), "E-AUTH-01 Pseudo ou mot de passe incorrect."},
        {"login: website message cut to 160",
         {{{"path", "/api/auth/login"}, {"statuses", {401}}, {"body", json{{"error", long_error}}.dump()}}},
         login("Joueur", "secret1"),
         "E-AUTH-01 " + long_error.substr(0, 160)},
        {"login: refusal not JSON",
         {{{"path", "/api/auth/login"}, {"statuses", {403}}, {"body", "<h1>non</h1>"}}},
         login("Joueur", "secret1"),
         "E-AUTH-01 Pseudo ou mot de passe incorrect."},
        {"login: refusal nested 100,000 deep",
         {{{"path", "/api/auth/login"},
           {"statuses", {401}},
           {"body", R"({"error": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}}},
         login("Joueur", "secret1"),
         "E-AUTH-01 Pseudo ou mot de passe incorrect."},
        {"login: refusal is a list",
         {{{"path", "/api/auth/login"}, {"statuses", {401}}, {"body", R"(["error"])"}}},
         login("Joueur", "secret1"),
         "E-AUTH-01 Pseudo ou mot de passe incorrect."},
        {"login: 429",
         {{{"path", "/api/auth/login"}, {"statuses", {429}}}},
         login("Joueur", "secret1"),
         "E-AUTH-04 Trop de tentatives. Réessaie dans une minute."},
        {"login: 503",
         {{{"path", "/api/auth/login"}, {"statuses", {503}}}},
         login("Joueur", "secret1"),
         "E-SRV-01 Le site a répondu avec une erreur (HTTP 503)."},
        {"login: the website's uuid",
         {{{"path", "/api/auth/login"},
           {"statuses", {200}},
           {"body", json{{"username", "Joueur"}, {"token", "t"}, {"uuid", uuid_hex}}.dump()}}},
         login("Joueur", "secret1"),
         "session Joueur 01234567-89ab-cdef-0123-456789abcdef"},
        {"login: no token",
         {{{"path", "/api/auth/login"}, {"statuses", {200}}, {"body", json{{"username", "Joueur"}}.dump()}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"login: not JSON",
         {{{"path", "/api/auth/login"}, {"statuses", {200}}, {"body", "bonjour"}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"login: a list",
         {{{"path", "/api/auth/login"}, {"statuses", {200}}, {"body", "[1, 2]"}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"login: huge body",
         {{{"path", "/api/auth/login"}, {"statuses", {200}}, {"body", std::string(1024, '{')}, {"body_repeat", 8192}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"login: redirect loop",
         {{{"path", "/api/auth/login"},
           {"statuses", std::vector<int>(60, 307)},
           {"headers", {{"Location", "/api/auth/login"}}}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"login: redirect to a local file",
         {{{"path", "/api/auth/login"}, {"statuses", {302}}, {"headers", {{"Location", "file:///etc/passwd"}}}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"login: answer cut",
         {{{"path", "/api/auth/login"}, {"cut_after", 5}, {"times", 1}}},
         login("Joueur", "secret1"),
         "E-NET-02 Réponse du site invalide."},
        {"validate: good token", {}, validate(joueur.token), "session Joueur " + offline_uuid("Joueur")},
        {"validate: unknown token", {}, validate("inconnu"), "absent"},
        {"validate: not JSON",
         {{{"path", "/api/auth/validate"}, {"statuses", {200}}, {"body", "ok"}}},
         validate(joueur.token),
         "absent"},
        {"discord: not ready", {}, poll(code), "absent"},
        {"discord: 429",
         {{{"path", "/api/auth/launcher/" + code}, {"statuses", {429}}}},
         poll(code),
         "E-AUTH-04 Trop de tentatives. Réessaie dans une minute."},
        {"discord: 500 means not ready",
         {{{"path", "/api/auth/launcher/" + code}, {"statuses", {500}}}},
         poll(code),
         "absent"},
        {"discord: unreadable success",
         {{{"path", "/api/auth/launcher/" + code}, {"statuses", {200}}, {"body", "{}"}}},
         poll(code),
         "E-NET-02 Réponse du site invalide."},
        {"skin: stored", {}, upload(joueur, good_png), "stored"},
        {"skin: wrong size, the website's message",
         {},
         upload(joueur, bad_png),
         "E-SKIN-02 Le skin doit être une image PNG de 64×64 ou 64×32."},
        {"skin: refusal without message",
         {{{"path", "/api/skin"}, {"statuses", {413}}, {"body", ""}}},
         upload(joueur, good_png),
         "E-SKIN-02 Skin refusé (PNG 64×64 attendu)."},
        {"skin: token expired", {}, upload(stranger, good_png), "E-AUTH-02 Session expirée : reconnecte-toi."},
        {"skin: unreadable file",
         {},
         upload(joueur, sandbox.path("absent.png").string()),
         "E-SKIN-01 Fichier de skin illisible."},
        {"game token", {}, game_token(joueur), "jeton 48"},
        {"game token refused", {}, game_token(stranger), "empty"},
        {"game token not JSON",
         {{{"path", "/api/auth/jeu"}, {"statuses", {200}}, {"body", "<html>"}}},
         game_token(joueur),
         "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared first, so one case's faults never reach the next case.
        site.clear_faults();
        for (const auto& f : c.faults) site.add_fault(f);
        EXPECT_EQ(outcome(c.op), c.want);
    }
    // No automatic retry happened below the client; none of these pauses.
    EXPECT_TRUE(clock.sleeps().empty());
    // Without a token the client sends nothing at all: validate answers nullopt, and logout
    // returns quietly.
    site.clear_faults();
    EXPECT_EQ(client.validate(""), std::nullopt);
    client.logout("");
    // Zero hits on both routes proves that neither call made a request.
    EXPECT_EQ(site.hits("/api/auth/validate") + site.hits("/api/auth/logout"), 0);  // nothing was sent

    // Skin download: the stored PNG, and nothing for a player without one.
    site.clear_faults();
    // The name is matched without regard to case, and the bytes returned are the 64 x 32 head
    // stored earlier in this test.
    EXPECT_EQ(client.fetch_skin("JOUEUR"), png_head(64, 32));
    EXPECT_EQ(client.fetch_skin("Autre"), std::nullopt);
    // A path-like name gets no skin back.
    EXPECT_EQ(client.fetch_skin("../../etc/passwd"), std::nullopt);
}

TEST(AuthClient, RepeatedFailuresAreRateLimited) {
    test::DevSite site({"--account", "Joueur:secret1"});
    Client client(site.origin());
    std::vector<std::string> got;
    // Six wrong passwords in a row; only the username part of a success would be returned, but
    // every attempt fails.
    for (int i = 0; i < 6; ++i) got.push_back(outcome([&] { return client.login("Joueur", "faux").username; }));
    // The fifth failure is still a plain wrong password; from the sixth on, the site rate-limits.
    EXPECT_EQ(got[4], "E-AUTH-01 Pseudo ou mot de passe incorrect.");
    EXPECT_EQ(got[5], "E-AUTH-04 Trop de tentatives. Réessaie dans une minute.");
    // Once the limit is reached, even the right password is turned away.
    EXPECT_EQ(outcome([&] { return client.login("Joueur", "secret1").username; }),
              "E-AUTH-04 Trop de tentatives. Réessaie dans une minute.");
}

TEST(AuthClient, UnreachableSiteIsTriedThreeTimes) {
    auto capture = std::make_shared<Capture>();
    log::add_handler(capture);
    ManualClock clock;
    // A port where every connection is refused, so each call fails at the connection.
    const std::string origin = "http://127.0.0.1:" + std::to_string(test::ScriptedServer::refused_port());
    Client client(origin, clock);
    EXPECT_EQ(outcome([&] { return client.login("Joueur", "x").username; }),
              "E-NET-01 Site injoignable. Vérifie ta connexion Internet.");
    // Three attempts, with pauses of 0.6 s and then 1.2 s between them; the pauses are recorded by
    // the clock rather than waited.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.6, 1.2}));
    // Unlike login, these operations do not throw when the site is unreachable: they yield absent,
    // nullopt or an empty token, and logout returns.
    EXPECT_EQ(describe(client.validate("t")), "absent");
    EXPECT_EQ(describe(client.discord_poll(std::string(32, 'b'))), "absent");
    EXPECT_EQ(client.fetch_skin("Joueur"), std::nullopt);
    EXPECT_EQ(client.game_token(Session{"a", "b", "c"}), "");
    client.logout("t");
    log::remove_handler(capture);
    const std::string url = origin + "/api/auth/login";
    std::vector<std::string> want = {
        "WARNING POST " + url + " : essai 1/3 échoué (ConnectionError)",
        "WARNING POST " + url + " : essai 2/3 échoué (ConnectionError)",
        "WARNING POST " + url + " : essai 3/3 échoué (ConnectionError)",
    };
    // The first three lines are the warnings for each failed login attempt; the seventh is the
    // failed session resume, and the last one comes from game_token.
    ASSERT_GE(capture->lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(capture->lines.begin(), capture->lines.begin() + 3), want);
    EXPECT_EQ(capture->lines[6],
              "INFO Reprise de session impossible : Site injoignable. Vérifie ta connexion Internet. (E-NET-01)");
    EXPECT_EQ(capture->lines.back(), "WARNING jeton de jeu : ConnectionError");
}

TEST(AuthClient, StalledAnswerIsRetriedAsATimeout) {
    // The first connection stalls, and the second gets a 200 answer.
    test::ScriptedServer server(
        {{test::ScriptedServer::Action::Stall},
         {test::ScriptedServer::Action::Raw, test::ScriptedServer::ok(R"({"username": "Joueur"})")}});
    ManualClock clock;
    net::Session http = net::quick_session(clock);
    net::Request r;
    r.url = server.origin() + "/api/auth/validate";
    // The stall must count as a timeout and be retried once, after a single 0.6 s pause.
    r.timeout = {3, 1};
    EXPECT_EQ(_request(http, clock, r).status, 200);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.6});
}

}  // namespace
}  // namespace novrel::auth
