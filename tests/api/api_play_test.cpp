// Play, repair and shaders without a website: the refusals, the progress of
// a sync on the one bar, the game's watcher and its crash rule, and a
// manifest that cannot be fetched.
#include <gtest/gtest.h>

#include "installer/command.h"
#include "support/api_access.h"
#include "support/hosts.h"
#include "support/play_page.h"
#include "support/sandbox.h"

namespace novrel::webapp {
namespace {

using test::FakeGame;
using test::PageEvent;

class ApiPlay : public test::SandboxTest {
protected:
    // The Api's callbacks go to the PlayPage, which keeps each event by name with its arguments.
    ApiPlay() { api.set_window(page.sink(), page.window()); }
    // Answers only once the worker it may have started has ended.
    bool busy() {
        // A failed claim means another operation still holds it. A successful one is released at
        // once, so the check leaves no state behind.
        if (!ApiAccess::try_claim(api)) return true;
        ApiAccess::release(api);
        return false;
    }

    // ManualClock moves monotonic time forward only through advance, so each game's run time is
    // set exactly.
    ManualClock clock;
    config::Paths paths = config::Paths::under(sandbox.path("NOVREL"));
    test::PlayPage page;
    // Nothing listens on port 1: every website call is refused at once.
    Api api{paths, clock, test::hosts_at("http://127.0.0.1:1")};
};

TEST_F(ApiPlay, Refusals) {
    // Each case runs a setup, calls one operation and checks the refusal, then checks whether the
    // claim taken in setup is still held. The claim is released after every case.
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* op;
        Json answer;
        bool still_busy;  // the claim made by `before` stays
    };
    const Json busy_refusal = {{"ok", false}, {"error", "Une opération est déjà en cours."}};
    auto game = std::make_shared<FakeGame>();
    // Cases run in order on one Api, so the session and running game set in the second case stay
    // for the rest. The later play case shows that a held claim is reported before the running
    // game. The shaders checks show that shaders being off is reported before a held claim.
    const std::vector<Case> cases = {
        {"signed out", [] {}, "play", {{"ok", false}, {"error", "Session absente : reconnecte-toi."}}, false},
        {"game running",
         [&] {
             ApiAccess::set_session(api, {"Zoé", "uuid", "website-token"});
             ApiAccess::set_proc(api, game);
         },
         "play",
         {{"ok", false}, {"error", "Le jeu est déjà lancé."}},
         false},
        {"play while another runs", [&] { ApiAccess::try_claim(api); }, "play", busy_refusal, true},
        {"repair while another runs", [&] { ApiAccess::try_claim(api); }, "repair", busy_refusal, true},
        {"shaders off", [] {}, "enable_shaders", {{"ok", false}, {"error", "Les shaders ne sont pas activés."}}, false},
        {"shaders off while another runs",
         [&] { ApiAccess::try_claim(api); },
         "enable_shaders",
         {{"ok", false}, {"error", "Les shaders ne sont pas activés."}},
         true},
        {"shaders later",
         [&] {
             api.invoke("set_opt", {"shaders", true});
             ApiAccess::try_claim(api);
         },
         "enable_shaders",
         {{"ok", false},
          {"later", true},
          {"error", "Une opération est en cours : les shaders seront téléchargés au prochain lancement."}},
         true},
    };
    for (const auto& c : cases) {
        c.before();
        EXPECT_EQ(api.invoke(c.op, nullptr), c.answer) << c.what;
        EXPECT_EQ(busy(), c.still_busy) << c.what;
        ApiAccess::release(api);
    }
    EXPECT_TRUE(page.events().empty());  // a refusal sends nothing to the page
    // Ends the game set in the second case.
    game->end(0);
}

TEST_F(ApiPlay, SyncProgressGivesEachPhaseItsRange) {
    std::vector<std::pair<double, Json>> seen;
    ApiAccess::Progress progress([&](double f, const Json& info) { seen.emplace_back(f, info); });
    // Hashing takes 35..45 and downloading 45..95 of the one bar.
    auto report = ApiAccess::sync_progress(progress, 35, 45, 95);
    const Json speed = {{"speed", 2048}, {"eta", 3}, {"file", "a.jar"}};
    // The first hash report opens the hash phase, which emits 0.35 before the report's own 0.35.
    // Hash reports reach the callback with null info, although an empty object was passed.
    report("hash", 0, 200, Json::object());
    report("hash", 100, 200, Json::object());
    report("hash", 200, 200, Json::object());
    // The first download report opens the download phase at 0.45 with no info. Then 5 of 10 gives
    // 0.45 + 0.5 × 0.50 = 0.70, carrying the speed info.
    report("download", 5, 10, speed);
    report("download", 0, 0, speed);  // nothing to download: the end of the range
    const std::vector<std::pair<double, Json>> expected = {
        {0.35, nullptr}, {0.35, nullptr}, {0.40, nullptr}, {0.45, nullptr},
        {0.45, nullptr}, {0.70, speed},   {0.95, speed},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NEAR(seen[i].first, expected[i].first, 1e-9) << i;
        EXPECT_EQ(seen[i].second, expected[i].second) << i;
    }
}

TEST_F(ApiPlay, TheWatcherTellsACrashFromAnEnd) {
    struct Case {
        int code;
        double seconds;
        bool hidden;
        std::vector<std::string> events;  // names, in order
        std::string crash_code;           // of showCrash and of the report, when there is one
        std::string message;              // shown
        std::string recorded;             // kept for the report
    };
    const std::string start_crash = "Le jeu a planté au démarrage (code ";
    const std::string stopped = "Le jeu s'est arrêté avec une erreur (code ";
    // A non-zero code before 60 s is a start crash, E-CRASH-01. It is shown with the run time
    // rounded to whole seconds (9.6 gives 10, 59.4 gives 59) and recorded without it. From 60 s
    // on, the code is E-CRASH-02. A clean exit sends gameExited, except when the window is hidden,
    // where the window is destroyed instead. A crash while hidden shows the window first.
    const std::vector<Case> cases = {
        {1, 10, false, {"showCrash"}, "E-CRASH-01", start_crash + "1 après 10 s).", start_crash + "1)."},
        {1, 9.6, true, {"window.show", "showCrash"}, "E-CRASH-01", start_crash + "1 après 10 s).", start_crash + "1)."},
        {3, 59.4, false, {"showCrash"}, "E-CRASH-01", start_crash + "3 après 59 s).", start_crash + "3)."},
        // After the first minute a non-zero code is an error all the same.
        {1, 60, false, {"showCrash"}, "E-CRASH-02", stopped + "1).", stopped + "1)."},
        {-1073741819,
         600,
         true,
         {"window.show", "showCrash"},
         "E-CRASH-02",
         stopped + "-1073741819).",
         stopped + "-1073741819)."},
        {0, 5, false, {"gameExited"}, "", "", ""},
        {0, 75, false, {"gameExited"}, "", "", ""},
        {0, 5, true, {"window.destroy"}, "", "", ""},
    };
    std::string log_text;
    for (int i = 1; i <= 35; ++i) log_text += "ligne " + std::to_string(i) + "\n";
    sandbox.write("NOVREL/latest_launch.log", log_text);
    std::string tail;
    for (int i = 6; i <= 35; ++i) tail += "ligne " + std::to_string(i) + (i < 35 ? "\n" : "");

    for (const auto& c : cases) {
        test::PlayPage seen;
        // Each case gets its own page and Api, so events and the last error do not carry over. The
        // shared clock keeps moving forward, but the watcher is given its own start time.
        Api watched(paths, clock, test::hosts_at("http://127.0.0.1:1"));
        watched.set_window(seen.sink(), seen.window());
        ApiAccess::set_hidden(watched, c.hidden);
        auto game = std::make_shared<FakeGame>();
        // The token file is handed to the watcher, which must remove it whatever the outcome, as
        // checked below.
        auto token = std::make_shared<installer::TokenFile>(sandbox.path("NOVREL"), "jeton-secret");
        const fs::path token_path = token->path();
        ApiAccess::set_proc(watched, game);
        ApiAccess::start_watcher(watched, game, std::move(token), clock.monotonic());
        clock.advance(c.seconds);
        game->end(c.code);
        // Waits for the last expected event, because the watcher reports after the game ends
        // rather than during end().
        ASSERT_TRUE(seen.wait_for(c.events.back())) << c.code << " " << c.seconds;

        std::vector<std::string> names;
        for (const auto& e : seen.events()) names.push_back(e.name);
        EXPECT_EQ(names, c.events) << c.code << " " << c.seconds;
        EXPECT_FALSE(fs::exists(token_path));
        if (c.events.back() == "showCrash") {
            // showCrash gets four arguments: the code, the message, the log tail and the diagnosis
            // object.
            const Json args = seen.named("showCrash")[0].args;
            ASSERT_EQ(args.size(), 4u);
            EXPECT_EQ(Json::array({args[0], args[1], args[2]}), Json::array({c.crash_code, c.message, tail}));
            // The doctor's reading: nothing in these lines, the exit code alone when it says something.
            const std::string kind = c.code == -1073741819 ? "exit_code_only" : "unknown";
            EXPECT_EQ(args[3]["kind"], kind);
            EXPECT_EQ(args[3]["action"], nullptr);
            auto record = ApiAccess::last_error(watched);
            ASSERT_TRUE(record);
            EXPECT_EQ((*record)["code"], c.crash_code);
            EXPECT_EQ((*record)["message"], c.recorded);
            EXPECT_EQ((*record)["detail"], tail);
            EXPECT_EQ((*record)["diagnosis"]["kind"], kind);
            const std::string report = watched.invoke("build_report", nullptr).get<std::string>();
            EXPECT_NE(report.find("[" + c.crash_code + "]"), std::string::npos);
            EXPECT_NE(report.find(c.recorded), std::string::npos);
            // After a crash the window is no longer hidden, matching the window.show event.
            EXPECT_FALSE(ApiAccess::hidden(watched));
        } else if (c.events.back() == "gameExited") {
            // gameExited carries the exit code, and a clean exit records no error.
            EXPECT_EQ(seen.named("gameExited")[0].args, Json::array({c.code}));
            EXPECT_FALSE(ApiAccess::last_error(watched));
        }
    }
}

// The Api is destroyed while the game still runs. When the game later ends, the watcher sends
// nothing to the page but still removes the token file.
TEST_F(ApiPlay, AWatcherThatOutlivesTheApiSendsNothingAndStillRemovesTheToken) {
    auto game = std::make_shared<FakeGame>();
    fs::path token_path;
    {
        Api watched(paths, clock, test::hosts_at("http://127.0.0.1:1"));
        watched.set_window(page.sink(), page.window());
        auto token = std::make_shared<installer::TokenFile>(sandbox.path("NOVREL"), "jeton-secret");
        token_path = token->path();
        ApiAccess::start_watcher(watched, game, std::move(token), clock.monotonic());
    }
    EXPECT_TRUE(fs::exists(token_path));  // the game still runs
    game->end(1);
    // Polls up to 2000 × 5 ms = 10 s for the removal.
    for (int i = 0; i < 2000 && fs::exists(token_path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(token_path));
    EXPECT_TRUE(page.events().empty());
}

TEST_F(ApiPlay, AManifestThatCannotBeFetchedEndsEachSequence) {
    // A session and shaders turned on keep each of the three operations from being refused at
    // invoke.
    ApiAccess::set_session(api, {"Zoé", "uuid", "website-token"});
    api.invoke("set_opt", {"shaders", true});
    struct Case {
        const char* op;
        const char* done;
        std::vector<std::string> names;
        Json done_args;
    };
    // play and repair step to 1, say they are contacting the site, step back to 0 and show
    // E-MAN-01 before their done event. enable_shaders only posts two status lines and reports the
    // code in the result it passes to shadersDone.
    const std::vector<Case> cases = {
        {"play", "playDone", {"setStep", "setStatus", "setStep", "showError", "playDone"}, Json::array({false})},
        {"repair",
         "repairDone",
         {"setStep", "setStatus", "setStep", "showError", "repairDone"},
         Json::array({{{"ok", false}}})},
        {"enable_shaders",
         "shadersDone",
         {"setStatus", "setStatus", "shadersDone"},
         Json::array(
             {{{"ok", false}, {"code", "E-MAN-01"}, {"error", "Liste des mods injoignable. Vérifie ta connexion."}}})},
    };
    for (const auto& c : cases) {
        test::PlayPage seen;
        api.set_window(seen.sink(), seen.window());
        // The answer comes before the work finishes; wait_for then waits for the done event.
        EXPECT_EQ(api.invoke(c.op, nullptr), Json({{"ok", true}})) << c.op;
        ASSERT_TRUE(seen.wait_for(c.done)) << c.op;
        // Once the done event is seen, the claim is free again.
        EXPECT_FALSE(busy()) << c.op;
        std::vector<std::string> names;
        for (const auto& e : seen.events()) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.op;
        const auto events = seen.events();
        EXPECT_EQ(events.back().args, c.done_args) << c.op;
        if (std::string(c.op) == "enable_shaders") {
            EXPECT_EQ(events[0].args[0], "Téléchargement des shaders…");
            EXPECT_EQ(events[1].args[0], "Shaders : site injoignable, nouvel essai au prochain lancement.");
        } else {
            EXPECT_EQ(events[0].args, Json::array({1}));
            EXPECT_EQ(events[1].args, Json::array({"Contact du site…"}));
            EXPECT_EQ(events[2].args, Json::array({0}));
            EXPECT_EQ(events[3].args[0], "E-MAN-01");
            // play and repair also keep E-MAN-01 as the last error for the report.
            EXPECT_EQ((*ApiAccess::last_error(api))["code"], "E-MAN-01");
        }
    }
}

}  // namespace
}  // namespace novrel::webapp
