// The account commands and the website commands of Api, end to end against
// the development site.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "auth/auth.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/text.h"
#include "net/http.h"
#include "secret/secret.h"
#include "secret/secret_internal.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace novrel::webapp {
namespace {

// Reads the "token" field of the Api's settings as the Api holds them in memory, which need not
// match the settings file.
std::string stored_token(Api& api) { return ApiAccess::settings(api)["token"].get<std::string>(); }

class Account : public test::SandboxTest {
protected:
    // A name of its own per test: the keyring entry is filed under it.
    const std::string name = "Zoe-" + to_hex(secure_random_bytes(4));
    // A space and a non-ASCII letter make sure the password is encoded on the way to the site.
    const std::string password = "mot de passe é";
    test::DevSite site{{"--account", name + ":" + password}};
    // Lets the Discord wait be expired with clock.advance instead of real sleeping.
    ManualClock clock;
    config::Paths paths = config::Paths::under(sandbox.path("data"));

    // Each call builds a fresh Api on the same data folder, which is how the tests stand for a
    // restart. The opener records each URL and reports success instead of starting a browser.
    std::unique_ptr<Api> new_api() {
        auto api = std::make_unique<Api>(paths, clock, test::hosts_at(site.origin()));
        api->set_browser_opener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        return api;
    }
    // Declared before api so it is already built when api's initializer calls new_api, which
    // captures it.
    std::vector<std::string> opened;
    std::unique_ptr<Api> api = new_api();

    // What the player's browser does with the hand-off page: load it and
    // submit its form with the account's name and password.
    void sign_in_on_page(const std::string& url) {
        net::Session http = net::quick_session();
        net::Response page = http.get(url, {3, 10});
        ASSERT_EQ(page.status, 200);
        std::smatch form, code;
        // The form's action is a path, joined to the site's origin below; the hidden launcher
        // value ties this sign-in to the code the Api is polling.
        ASSERT_TRUE(std::regex_search(page.body, form, std::regex(R"(<form method=post action="([^"]+)\")")));
        ASSERT_TRUE(std::regex_search(page.body, code, std::regex(R"(name=launcher value="([^"]+)\")")));
        net::Request submit;
        submit.method = "POST";
        submit.url = site.origin() + form[1].str();
        submit.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        // Both fields are percent-encoded with encode_path_segment, which the space and the "é" in
        // the password need.
        submit.body = "launcher=" + code[1].str() + "&username=" + net::encode_path_segment(name) +
                      "&password=" + net::encode_path_segment(password);
        submit.timeout = {3, 10};
        EXPECT_EQ(http.request(submit).status, 200);
    }
};

TEST_F(Account, PasswordSignIn) {
    test::LogCapture log;
    struct Case {
        Json username, password, expected;
    };
    const Json blank = {{"ok", false}, {"code", "E-AUTH-00"}, {"error", "Renseigne ton pseudo et ton mot de passe."}};
    const Json ok = {{"ok", true}, {"username", name}, {"uuid", auth::offline_uuid(name)}};
    // Blank or null name or password gives the same local error, and the hit count rises only for
    // the other cases, so blank input never reaches the site.
    const Case cases[] = {
        {" \t ", password, blank},
        {name, "", blank},
        {name, nullptr, blank},
        {nullptr, password, blank},
        {"  " + lower(name) + " ", password, ok},  // trimmed; the website's spelling is kept
        {name, "faux", {{"ok", false}, {"code", "E-AUTH-01"}, {"error", "Pseudo ou mot de passe incorrect."}}},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(dump_json(c.username));
        EXPECT_EQ(api->invoke("login", Json::array({c.username, c.password})), c.expected);
        if (c.expected != blank) ++sent;
        EXPECT_EQ(site.hits("/api/auth/login"), sent);
    }
    // The failed attempt left the earlier sign-in in place.
    auto session = ApiAccess::session(*api);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->username, name);
    EXPECT_EQ(ApiAccess::settings(*api)["username"], name);
    EXPECT_EQ(stored_token(*api), session->token);
    EXPECT_TRUE(log.contains(log::Level::Info, "Connecté : " + name));

    auto file = read_file(paths.settings_file);
    ASSERT_TRUE(file);
    // The token must not appear in the settings file, while the name must.
    EXPECT_EQ(file->find(session->token), std::string::npos);
    EXPECT_NE(file->find(name), std::string::npos);
}

TEST_F(Account, SignInResumedAfterRestartWithTheTokenInTheKeyring) {
    // Skips when no Secret Service answers, unless NOVREL_REQUIRE_KEYRING is set, which turns the
    // skip into a failure.
    if (!secret::_keyring()) {
        if (std::getenv("NOVREL_REQUIRE_KEYRING")) FAIL() << "scripts/test started a Secret Service; it must answer";
        GTEST_SKIP() << "no Secret Service on this session bus";
    }
    EXPECT_EQ(api->resume_session(), (Json{{"ok", false}}));
    EXPECT_EQ(site.hits("/api/auth/validate"), 0) << "no saved token, nothing to ask";

    ASSERT_EQ(api->login(name, password)["ok"], true);
    const std::string token = stored_token(*api);
    // Dropping the Api stands for closing the launcher; the file then holds a "keyring:" reference
    // under the name instead of the token.
    api.reset();

    auto file = read_file(paths.settings_file);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find(token), std::string::npos);
    EXPECT_NE(file->find("keyring:" + name), std::string::npos);

    api = new_api();
    // A new Api holds no token until a call that needs it reads the keyring.
    EXPECT_EQ(stored_token(*api), "") << "the keyring is read by the first call that needs it, not on the main thread";
    EXPECT_EQ(api->invoke("resume_session", nullptr),
              (Json{{"ok", true}, {"username", name}, {"uuid", auth::offline_uuid(name)}}));
    EXPECT_EQ(stored_token(*api), token);
    ASSERT_TRUE(ApiAccess::session(*api));
    EXPECT_EQ(ApiAccess::session(*api)->token, token);
    // Compared with the file read before the restart, so resuming neither adds nor changes
    // anything.
    EXPECT_EQ(read_file(paths.settings_file), file) << "resuming writes nothing";
}

TEST_F(Account, DiscordSignInThroughTheHandOffPage) {
    test::LogCapture log;
    const Json none = {{"ok", false}, {"code", "E-AUTH-05"}, {"error", "Aucune connexion Discord en cours."}};
    const Json waiting = {{"ok", false}, {"attente", true}};
    EXPECT_EQ(api->invoke("poll_discord", nullptr), none);

    // A second start replaces the first: the first code is never polled again.
    Json first = api->invoke("login_discord", nullptr);
    Json second = api->login_discord();
    ASSERT_EQ(second["ok"], true);
    const std::string prefix = site.origin() + "/auth/discord?launcher=";
    ASSERT_EQ(second["url"].get<std::string>().rfind(prefix, 0), 0u);
    EXPECT_NE(first["url"], second["url"]);
    EXPECT_EQ(opened, (std::vector<std::string>{first["url"].get<std::string>(), second["url"].get<std::string>()}));

    EXPECT_EQ(api->invoke("poll_discord", nullptr), waiting);
    // Signing in on the first page does not finish anything, because only the second code is
    // polled.
    sign_in_on_page(first["url"].get<std::string>());
    EXPECT_EQ(api->invoke("poll_discord", nullptr), waiting);
    EXPECT_FALSE(ApiAccess::session(*api));

    sign_in_on_page(second["url"].get<std::string>());
    EXPECT_EQ(api->invoke("poll_discord", nullptr),
              (Json{{"ok", true}, {"username", name}, {"uuid", auth::offline_uuid(name)}}));
    // A finished sign-in clears the pending one, so the next poll has nothing to wait for.
    EXPECT_EQ(api->invoke("poll_discord", nullptr), none);
    auto session = ApiAccess::session(*api);
    ASSERT_TRUE(session);
    EXPECT_EQ(ApiAccess::settings(*api)["username"], name);
    EXPECT_EQ(stored_token(*api), session->token);
    EXPECT_TRUE(log.contains(log::Level::Info, "Connecté par Discord : " + name));
    EXPECT_TRUE(auth::Client(site.origin()).validate(session->token));
}

TEST_F(Account, DiscordWaitEndsAfterFiveMinutesOrOnCancel) {
    const Json none = {{"ok", false}, {"code", "E-AUTH-05"}, {"error", "Aucune connexion Discord en cours."}};
    // A browser that cannot be opened does not stop the sign-in.
    api->set_browser_opener([](const std::string&) -> bool { throw std::runtime_error("pas de navigateur"); });
    Json started = api->login_discord();
    ASSERT_EQ(started["ok"], true);
    const std::string url = started["url"].get<std::string>();
    // The code is everything after the first '=' in the hand-off URL, and it names the polling
    // path on the site.
    const std::string poll_path = "/api/auth/launcher/" + url.substr(url.find('=') + 1);

    // At exactly 300 seconds the wait still polls (one hit); one second later it ends with
    // E-AUTH-06 and no request is made.
    clock.advance(300);
    EXPECT_EQ(api->invoke("poll_discord", nullptr), (Json{{"ok", false}, {"attente", true}}));
    EXPECT_EQ(site.hits(poll_path), 1);
    clock.advance(1);
    EXPECT_EQ(
        api->invoke("poll_discord", nullptr),
        (Json{{"ok", false}, {"code", "E-AUTH-06"}, {"error", "La connexion Discord a expiré (5 min). Recommence."}}));
    EXPECT_EQ(site.hits(poll_path), 1) << "an expired sign-in is not polled";
    EXPECT_EQ(api->invoke("poll_discord", nullptr), none);

    // A refusal of the website ends the wait too.
    api->login_discord();
    // A 429 from the polling path fails the poll with E-AUTH-04 and ends the wait, so the next
    // poll finds none.
    site.add_fault({{"path", "/api/auth/launcher/*"}, {"statuses", {429}}});
    EXPECT_EQ(api->invoke("poll_discord", nullptr)["code"], "E-AUTH-04");
    EXPECT_EQ(api->invoke("poll_discord", nullptr), none);

    api->login_discord();
    EXPECT_EQ(api->invoke("cancel_discord", nullptr), (Json{{"ok", true}}));
    EXPECT_EQ(api->invoke("poll_discord", nullptr), none);
}

TEST_F(Account, SignOutRevokesTheToken) {
    ASSERT_EQ(api->login(name, password)["ok"], true);
    const std::string token = stored_token(*api);
    // Sign-out asks the site to revoke the token, clears the session and the stored token, and
    // keeps the name.
    EXPECT_EQ(api->invoke("logout", nullptr), (Json{{"ok", true}}));
    EXPECT_EQ(site.hits("/api/auth/logout"), 1);
    EXPECT_FALSE(ApiAccess::session(*api));
    EXPECT_EQ(stored_token(*api), "");
    EXPECT_EQ(ApiAccess::settings(*api)["username"], name) << "the name stays for the sign-in screen";
    EXPECT_FALSE(auth::Client(site.origin()).validate(token));

    // The file says the same after a restart.
    api = new_api();
    EXPECT_EQ(stored_token(*api), "");
    EXPECT_EQ(ApiAccess::settings(*api)["username"], name);
    EXPECT_EQ(api->resume_session(), (Json{{"ok", false}}));

    // Nothing to revoke: the website is not asked.
    EXPECT_EQ(api->logout(), (Json{{"ok", true}}));
    EXPECT_EQ(site.hits("/api/auth/logout"), 1);
}

TEST_F(Account, SignInDuringASignOutSurvivesIt) {
    ASSERT_EQ(api->login(name, password)["ok"], true);
    const std::string old_token = stored_token(*api);
    // The website holds the sign-out; a new sign-in completes meanwhile.
    site.add_fault({{"path", "/api/auth/logout"}, {"delay_ms", 1500}, {"times", 1}});
    std::thread sign_out([&] { EXPECT_EQ(api->logout(), (Json{{"ok", true}})); });
    for (int i = 0; i < 1000 && site.hits("/api/auth/logout") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(site.hits("/api/auth/logout"), 1);
    ASSERT_EQ(api->login(name, password)["ok"], true);
    const std::string new_token = stored_token(*api);
    sign_out.join();

    // After the delayed sign-out returns, the session and stored token must be the new sign-in's;
    // only the old token is revoked on the site.
    ASSERT_NE(new_token, old_token);
    ASSERT_TRUE(ApiAccess::session(*api));
    EXPECT_EQ(ApiAccess::session(*api)->token, new_token);
    EXPECT_EQ(stored_token(*api), new_token);
    EXPECT_TRUE(auth::Client(site.origin()).validate(new_token));
    EXPECT_FALSE(auth::Client(site.origin()).validate(old_token));
    if (!secret::_keyring()) return;  // without one, no sign-in is kept for next time
    api = new_api();
    EXPECT_EQ(api->resume_session()["ok"], true) << "the new sign-in is kept for next time";
}

TEST_F(Account, PingSite) {
    struct Case {
        std::string origin;
        bool reachable;
    };
    const Case cases[] = {
        {site.origin(), true},
        {"http://127.0.0.1:" + std::to_string(test::ScriptedServer::refused_port()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        Api probe(paths, clock, test::hosts_at(c.origin));
        EXPECT_EQ(probe.invoke("ping_site", nullptr), (Json{{"ok", c.reachable}}));
    }
}

TEST_F(Account, News) {
    Json news = api->invoke("get_news", nullptr);
    EXPECT_EQ(news["ok"], true);
    ASSERT_TRUE(news["news"].is_array());
    // The development site serves two news items by default.
    ASSERT_EQ(news["news"].size(), 2u);
    EXPECT_EQ(news["news"][0]["title"], "Bienvenue sur NOVREL");

    const Json failed = {{"ok", false}, {"news", Json::array()}};
    struct Case {
        const char* what;
        int status;
        std::string body;
        Json expected;
    };
    const Case cases[] = {
        {"not found", 404, R"({"news": [1]})", failed},
        {"server error", 500, R"({"news": [1]})", failed},
        {"not JSON", 200, "<html>", failed},
        {"100,000 nested arrays", 200, R"({"news": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         failed},
        {"no news member", 200, "{}", {{"ok", true}, {"news", Json::array()}}},
        {"items passed on as they are",
         200,
         R"({"news": [{"x": 1}, "texte"]})",
         {{"ok", true}, {"news", Json::array({Json{{"x", 1}}, "texte"})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets the status and body the site answers on the news path before get_news is
        // called.
        site.add_fault({{"path", "/api/launcher/news"}, {"statuses", {c.status}}, {"body", c.body}});
        EXPECT_EQ(api->get_news(), c.expected);
    }

    // JSON of another shape breaks the contract: the call itself fails.
    site.add_fault({{"path", "/api/launcher/news"}, {"statuses", {200}}, {"body", "[1, 2]"}});
    EXPECT_THROW(api->invoke("get_news", nullptr), std::runtime_error);

    // A site that refuses the connection gives the failed reply instead of an exception.
    Api unreachable(paths, clock,
                    test::hosts_at("http://127.0.0.1:" + std::to_string(test::ScriptedServer::refused_port())));
    EXPECT_EQ(unreachable.get_news(), failed);
}

}  // namespace
}  // namespace novrel::webapp
