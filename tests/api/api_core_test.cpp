/*
 * Checks the Api's core plumbing. It covers how callbacks become JavaScript calls on the window
 * sink, and how status and errors are logged and kept as the last error. It also covers how
 * progress phases map fractions onto ranges, the single claim that lets only one long operation
 * run, which names invoke accepts, and how coded failures become refusals. ApiCore gives each test
 * an Api under the sandbox with a RecordingSink as its window, so every script the page would run
 * is kept in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "common/errors.h"
#include "support/api_access.h"
#include "support/sandbox.h"

namespace novrel::webapp {
namespace {

class ApiCore : public test::SandboxTest {
protected:
    // The sink is attached at construction so that callbacks made during a test are kept; the last
    // test shows what happens before a window exists.
    ApiCore() { api.set_window(sink, nullptr); }
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    Api api{config::Paths::under(sandbox.path("data"))};
};

TEST_F(ApiCore, CallbackScriptsKeepTextAsIs) {
    ApiAccess::call(api, "setStep", 2);
    ApiAccess::status(api, "Vérification des fichiers…");
    ApiAccess::call(api, "showCrash", "E-CRASH-01", "Le jeu a planté", "ligne 1\nligne \"2\"");
    ApiAccess::emit_progress(api, 0.123456);
    ApiAccess::emit_progress(api, 0.5, Json{{"speed", 1024}, {"eta", nullptr}, {"file", "é.jar"}});
    ApiAccess::emit_progress(api, 1.0, Json::object());
    // Strings are JSON-encoded with quotes and newlines escaped, while accented letters and the
    // ellipsis stay as UTF-8. Progress is rounded to four decimals (0.123456 gives 0.1235), a
    // whole value keeps one decimal (1.0), and a missing or empty info object prints as {}.
    EXPECT_EQ(sink->scripts(), (std::vector<std::string>{
                                   "setStep(2)",
                                   "setStatus(\"Vérification des fichiers…\")",
                                   "showCrash(\"E-CRASH-01\",\"Le jeu a planté\",\"ligne 1\\nligne \\\"2\\\"\")",
                                   "setProgress(0.1235,{})",
                                   "setProgress(0.5,{\"speed\":1024,\"eta\":null,\"file\":\"é.jar\"})",
                                   "setProgress(1.0,{})",
                               }));
}

// An error is logged at Error level as "code — message". The page is sent setStep(0) and then
// showError, and the record kept for the report holds the code, the detail and a time stamp of the
// form YYYY-MM-DD HH:MM:SS.
TEST_F(ApiCore, StatusAndErrorAreLogged) {
    test::LogCapture log;
    ApiAccess::status(api, "Contact du site…");
    ApiAccess::error(api, "E-MAN-01", "Manifeste illisible.", "trace");
    EXPECT_TRUE(log.contains(log::Level::Info, "[état] Contact du site…"));
    EXPECT_TRUE(log.contains(log::Level::Error, "E-MAN-01 — Manifeste illisible."));

    auto scripts = sink->scripts();
    ASSERT_GE(scripts.size(), 2u);
    EXPECT_EQ(scripts[scripts.size() - 2], "setStep(0)");
    EXPECT_EQ(scripts.back(), "showError(\"E-MAN-01\",\"Manifeste illisible.\",\"trace\")");
    auto record = ApiAccess::last_error(api);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["code"], "E-MAN-01");
    EXPECT_EQ((*record)["detail"], "trace");
    EXPECT_TRUE(std::regex_match((*record)["at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(ApiCore, ProgressMapsEachPhaseOntoItsRange) {
    std::vector<double> seen;
    ApiAccess::Progress progress([&](double f, const Json&) { seen.push_back(f); });
    // phase(35, 45) maps 0..1 onto 0.35..0.45 and first emits the start, 0.35. update(0.5) then
    // gives 0.35 + 0.5 × 0.10 = 0.40.
    progress.phase(35, 45);
    progress.update(0.5);
    // A zero total gives the start of the range, 0.35, instead of dividing by zero.
    progress.counts(5, 0);
    // Fractions outside 0..1 are clamped: 1.7 gives the end, 0.45, and -2 below gives the start,
    // 0.35.
    progress.update(1.7);
    // 3 of 4 gives 0.35 + 0.75 × 0.10 = 0.425.
    progress.counts(3, 4);
    progress.update(-2);
    ASSERT_EQ(seen.size(), 6u);
    const double expected[] = {0.35, 0.40, 0.35, 0.45, 0.425, 0.35};
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-12) << i;

    // Through the page, rounded to four decimals.
    auto bar = ApiAccess::progress(api);
    // The page receives 0.35 and 0.4, the latter with its trailing zero dropped.
    bar.phase(35, 45);
    bar.update(0.5);
    auto scripts = sink->scripts();
    EXPECT_EQ(scripts, (std::vector<std::string>{"setProgress(0.35,{})", "setProgress(0.4,{})"}));
}

TEST_F(ApiCore, OfTwoSimultaneousClaimsExactlyOneWins) {
    // Two threads claim at once, 200 times over. In each round exactly one claim must succeed, and
    // the winner's claim is released before the next round.
    for (int round = 0; round < 200; ++round) {
        // A spin, not std::latch: MinGW's GCC 12 latch can miss its wake-up.
        std::atomic<int> arrived{0};
        std::atomic<int> wins{0};
        // Each thread counts itself in and then spins until both have arrived, so the two
        // try_claim calls overlap as closely as possible.
        auto claim = [&] {
            ++arrived;
            while (arrived.load() < 2) std::this_thread::yield();
            if (ApiAccess::try_claim(api)) ++wins;
        };
        std::thread a(claim), b(claim);
        a.join();
        b.join();
        ASSERT_EQ(wins.load(), 1) << "round " << round;
        ApiAccess::release(api);
    }
}

TEST_F(ApiCore, OnlyTableOperationsAreCallable) {
    // Asking for 1000 MB through a string answers ok with a stored value of 2048, not the number
    // given.
    EXPECT_EQ(api.invoke("set_opt", Json::array({"ram_mb", "1000"})), Json({{"ok", true}, {"value", 2048}}));
    // Missing arguments are absent values.
    EXPECT_EQ(api.invoke("set_opt", Json::array({"ram_mb"})), Json({{"ok", false}}));
    // Names outside the operation table are rejected, including the empty name and names such as
    // invoke and set_window.
    for (const char* name :
         {"no_such_operation", "_settings", "_js", "_call", "_save_settings_locked", "", "invoke", "set_window"})
        EXPECT_THROW(api.invoke(name, Json::array()), OperationRejected) << name;
    // Too many arguments, or an object in place of an array, are rejected, whereas too few only
    // give ok false.
    EXPECT_THROW(api.invoke("set_opt", Json::array({"ram_mb", 4096, 1})), OperationRejected);
    EXPECT_THROW(api.invoke("set_opt", Json::object()), OperationRejected);
}

TEST(ApiResults, CodedFailuresBecomeRefusalsOthersPropagate) {
    // An exception carrying a code, here AuthError, becomes ok false with code and error. Any
    // other exception passes through result_of unchanged.
    EXPECT_EQ(ApiAccess::result_of([]() -> Json { throw AuthError("E-AUTH-01", "Identifiants incorrects."); }),
              Json({{"ok", false}, {"code", "E-AUTH-01"}, {"error", "Identifiants incorrects."}}));
    EXPECT_THROW(ApiAccess::result_of([]() -> Json { throw std::runtime_error("disque plein"); }), std::runtime_error);
}

// The extra fields are appended after error only on a refusal; a successful result is returned
// unchanged.
TEST(ApiResults, ARefusalCarriesWhatTheTableAddsAfterTheError) {
    const Json refusal = ApiAccess::result_of([]() -> Json { throw UpdateError("E-MAN-01", "Manifeste illisible."); },
                                              Json{{"mods", Json::array()}});
    // Comparing the dumped text checks the key order as well as the keys.
    EXPECT_EQ(dump_json(refusal), R"({"ok":false,"code":"E-MAN-01","error":"Manifeste illisible.","mods":[]})");
    EXPECT_EQ(ApiAccess::result_of(
                  [] {
                      return Json{{"ok", true}};
                  },
                  Json{{"mods", Json::array()}}),
              Json({{"ok", true}}));
}

// Calls made before set_window are dropped, not queued, so only setStep(2) arrives.
TEST(ApiWindow, CallbacksBeforeTheWindowAreDropped) {
    test::Sandbox sandbox;
    Api api(config::Paths::under(sandbox.path("data")));
    ApiAccess::call(api, "setStep", 1);
    auto sink = std::make_shared<test::RecordingSink>();
    api.set_window(sink, nullptr);
    ApiAccess::call(api, "setStep", 2);
    EXPECT_EQ(sink->scripts(), std::vector<std::string>{"setStep(2)"});
}

}  // namespace
}  // namespace novrel::webapp
