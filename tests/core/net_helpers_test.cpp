// Pure parts of the HTTP and account clients: the download wrapper, the
// Retry-After reader, the server message and the offline UUID.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "auth/auth.h"
#include "auth/auth_internal.h"
#include "common/clock.h"
#include "log/log.h"
#include "net/http.h"
#include "net/http_internal.h"

namespace novrel {
namespace {

// Keeps every record at Debug and above as one "LEVEL logger: message" line, so a test can compare
// whole lines. emit takes the mutex before appending, so emits from several threads do not
// interleave in lines.
class Capture : public log::Handler {
public:
    Capture() : Handler(log::Level::Debug) {}
    void emit(const log::Record& r) override {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(log::level_name(r.level)) + " " + r.logger + ": " + r.message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The wrapper calls the wrapped downloader four times, each time with the same destination and
// extra argument. Every failure, the last one included, logs one warning. Only three pauses are
// taken, 0.5 s × attempt number (0.5, 1.0, 1.5), because none follows the fourth attempt. The
// fourth exception then leaves with its message unchanged.
TEST(DownloadWrapper, RetriesFourTimesThenPassesTheLastErrorOn) {
    auto capture = std::make_shared<Capture>();
    log::add_handler(capture);
    ManualClock clock;
    int calls = 0;
    auto failing = [&](const std::string&, const std::string& dest, int extra) -> int {
        ++calls;
        EXPECT_EQ(dest, "/tmp/x.jar");
        EXPECT_EQ(extra, 7);
        throw std::runtime_error("coupé " + std::to_string(calls));
    };
    // Pauses go through the given clock, which records them in sleeps(), so the test checks the
    // schedule without waiting.
    auto wrapped = net::with_download_retries(failing, clock);
    try {
        wrapped("https://vendor/x.jar", std::string("/tmp/x.jar"), 7);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "coupé 4");
    }
    log::remove_handler(capture);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5, 1.0, 1.5}));
    std::vector<std::string> want;
    for (int i = 1; i <= 4; ++i)
        want.push_back("WARNING novrel.net: Téléchargement https://vendor/x.jar : essai " + std::to_string(i) +
                       " échoué (coupé " + std::to_string(i) + ")");
    EXPECT_EQ(capture->lines, want);

    // Here the wrapped call takes only the URL. Two failures then a success return "u ok", with
    // pauses only after attempts 1 and 2.
    ManualClock clock2;
    int n = 0;
    auto flaky = [&](const std::string& url) {
        if (++n < 3) throw std::runtime_error("coupé");
        return url + " ok";
    };
    EXPECT_EQ(net::_download_file_with_retries(clock2, flaky, "u"), "u ok");
    EXPECT_EQ(clock2.sleeps(), (std::vector<double>{0.5, 1.0}));
}

// retry_after_seconds accepts either a whole number of seconds, with surrounding spaces allowed,
// or an HTTP date, read against now. A date 7 s after now gives 7, and a past date gives 0.
// Negative, fractional, wordy or empty values give nullopt. Anything over 60 is capped at 60,
// including numbers too big for any integer and dates decades ahead.
TEST(RetryAfter, SecondsAndHttpDates) {
    const double now = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
    struct Case {
        const char* value;
        std::optional<double> want;
    };
    for (const Case& c :
         {Case{"2", 2.0}, Case{" 0 ", 0.0}, Case{"Tue, 14 Nov 2023 22:13:27 GMT", 7.0},
          Case{"Tue, 14 Nov 2023 22:13:00 GMT", 0.0}, Case{"-3", std::nullopt}, Case{"demain", std::nullopt},
          Case{"1.5", std::nullopt}, Case{"", std::nullopt}, Case{"60", 60.0}, Case{"61", 60.0},
          Case{"999999999", 60.0}, Case{"99999999999999999999", 60.0}, Case{"Fri, 01 Jan 2100 00:00:00 GMT", 60.0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(net::retry_after_seconds(c.value, now), c.want);
    }
    EXPECT_EQ(net::backoff_pause(net::RETRY(), 1), 0);
    EXPECT_EQ(net::backoff_pause(net::RETRY(), 4), 4);
}

// Only an "error" field of a JSON object counts. Strings are kept, and numbers become their text.
// Null, false, 0, an empty string, other keys, arrays, non-JSON and an empty body all give the
// default. 200 two-byte "é" make 400 bytes, and the expected cut is the first 320 bytes, that is
// 160 whole characters.
TEST(ServerMessage, UsableErrorTextOrTheDefault) {
    const std::string def = "Pseudo ou mot de passe incorrect.";
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "é";
    struct Case {
        std::string body;
        std::string want;
    };
    for (const Case& c :
         {Case{R"({"error": "Compte banni."})", "Compte banni."},
          Case{R"({"error": ")" + long_text + R"("})", long_text.substr(0, 320)}, Case{R"({"error": 42})", "42"},
          Case{R"({"error": null})", def}, Case{R"({"error": false})", def}, Case{R"({"error": 0})", def},
          Case{R"({"error": ""})", def}, Case{R"({"message": "x"})", def}, Case{R"(["error"])", def},
          Case{"<html>", def}, Case{"", def}}) {
        SCOPED_TRACE(c.body);
        net::Response r;
        r.status = 401;
        r.body = c.body;
        EXPECT_EQ(auth::_server_message(r, def), c.want);
    }
}

TEST(OfflineUuid, MatchesTheGameServersOfflineMode) {
    // Space, slash, question mark and both UTF-8 bytes of é (C3 A9) are percent-encoded, while
    // letters pass as they are.
    EXPECT_EQ(auth::offline_uuid("abc"), "3d5cec06-bd15-31fa-982f-5dac8c06f1c7");
    EXPECT_EQ(net::encode_path_segment("a b/é?"), "a%20b%2F%C3%A9%3F");
}

}  // namespace
}  // namespace novrel
