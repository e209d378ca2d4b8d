// The one retry loop: attempts counted from 1, pauses through the clock,
// the last error (or the one given up on) passed on unchanged.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/retry.h"

namespace novrel {
namespace {

// Two separate types, so a catch clause can tell which exception retry let through.
struct Transient : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each case is one caller's schedule. The attempt throws Transient for its first `failures` calls,
// and the failed callback records the attempt number and returns that caller's pause.
TEST(Retry, SchedulesOfEveryCaller) {
    struct Case {
        std::string what;
        int attempts;
        int failures;  // attempts that throw Transient before one succeeds
        std::function<std::optional<double>(int)> pause;
        bool succeeds;
        std::vector<double> sleeps;
    };
    const std::vector<Case> cases = {
        {"installation: 4 attempts, 0.5 s x attempt", 4, 3, [](int n) { return 0.5 * n; }, true, {0.5, 1.0, 1.5}},
        {"installation gives up after the fourth", 4, 9, [](int n) { return 0.5 * n; }, false, {0.5, 1.0, 1.5}},
        {"manifest: 2 attempts 0.8 s apart", 2, 9, [](int) { return 0.8; }, false, {0.8}},
        {"modpack: 1 s then 2 s", 3, 2, [](int n) { return n == 1 ? 1.0 : 2.0; }, true, {1.0, 2.0}},
        {"account: 0.6 s x attempt", 3, 9, [](int n) { return 0.6 * n; }, false, {0.6, 1.2}},
        {"at once: no pause at all", 3, 2, [](int) { return 0.0; }, true, {}},
        {"first attempt good", 3, 0, [](int) { return 5.0; }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        std::vector<int> told;
        int calls = 0;
        auto attempt = [&](int n) {
            // Attempts must be numbered from 1 with no gap, because calls counts them
            // independently.
            EXPECT_EQ(n, ++calls);
            if (n <= c.failures) throw Transient("essai " + std::to_string(n));
            return n * 10;
        };
        auto failed = [&](int n, const std::exception&) {
            told.push_back(n);
            return c.pause(n);
        };
        if (c.succeeds) {
            // On success retry returns the attempt's own value. Attempt failures+1 is the first
            // good one, e.g. "modpack": 2 failures, attempt 3, 30.
            EXPECT_EQ(retry(clock, c.attempts, attempt, failed), (c.failures + 1) * 10);
        } else {
            try {
                retry(clock, c.attempts, attempt, failed);
                ADD_FAILURE() << "no error";
            } catch (const Transient& e) {
                EXPECT_EQ(std::string(e.what()), "essai " + std::to_string(c.attempts));  // the last one, unchanged
            }
        }
        // No pause follows the last allowed attempt, and a pause of 0 is not passed to the clock
        // at all, so "at once" records nothing.
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        // failed is still told about the last allowed attempt. With 4 attempts and 9 failures it
        // is called 4 times while only 3 sleeps happen.
        EXPECT_EQ(told.size(), static_cast<size_t>(std::min(c.failures, c.attempts)));
    }
}

// If failed returns nullopt, retry stops with the attempt's own exception. If failed throws, its
// exception replaces the original. Either way there is no further attempt.
TEST(Retry, GivingUpOrThrowingInsteadEndsAtOnce) {
    ManualClock clock;
    int calls = 0;
    auto attempt = [&](int) -> void {
        ++calls;
        throw Fatal("disque plein");
    };
    EXPECT_THROW(retry(clock, 3, attempt, [](int, const std::exception&) { return std::optional<double>(); }), Fatal);
    EXPECT_EQ(calls, 1);

    auto translate = [](int, const std::exception& e) -> std::optional<double> {
        throw std::logic_error(std::string("traduit : ") + e.what());
    };
    EXPECT_THROW(retry(clock, 3, attempt, translate), std::logic_error);
    // The second retry also stopped after one attempt, so the total of calls is only 2.
    EXPECT_EQ(calls, 2);

    // What is not a std::exception is not the helper's to judge.
    int told = 0;
    auto count = [&](int, const std::exception&) -> std::optional<double> {
        ++told;
        return 1.0;
    };
    EXPECT_THROW(retry(
                     clock, 3, [](int) -> int { throw 42; }, count),
                 int);
    // An int thrown by the attempt passes straight through, without consulting failed or pausing.
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace novrel
