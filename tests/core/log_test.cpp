/*
 * Tests the logging module: the record format, the stderr and rotating file handlers, tail
 * reading, the process-wide setup, and the guarantee that a stored token never reaches the log or
 * the settings file. Tests that add handlers remove them before finishing, so later tests do not
 * log through them. Because setup changes the whole process, its cases rerun this binary as a
 * child through run_self. The parent then inspects the child's log file and console output.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <thread>

#include "common/digest.h"
#include "settings/settings.h"
#include "support/capture_log.h"
#include "support/sandbox.h"
#include "support/self_child.h"

namespace novrel::log {
namespace {

namespace fs = std::filesystem;

using test::SandboxTest;

// Overlapping matches count, because each search resumes one character after the previous hit:
// "aaa" holds "aa" twice.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// After a 19-character timestamp come a space, the level padded to seven characters and a space,
// the name, a colon, the message and a newline; CRITICAL has eight letters and gets one space. The
// trace follows on its own lines, with CRLF turned into LF.
TEST(FormatRecord, LevelPaddingAndTrace) {
    struct Case {
        Level level;
        std::string trace;
        std::string after_time;
    };
    const std::vector<Case> cases = {
        {Level::Debug, "", " DEBUG   novrel.ui: m 1\n"},
        {Level::Info, "", " INFO    novrel.ui: m 1\n"},
        {Level::Warning, "", " WARNING novrel.ui: m 1\n"},
        {Level::Error, "", " ERROR   novrel.ui: m 1\n"},
        {Level::Critical, "E: x\r\n  frame 1\n", " CRITICAL novrel.ui: m 1\nE: x\n  frame 1\n"},
    };
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
    for (const auto& c : cases) {
        std::string line = format_record({c.level, "novrel.ui", "m 1", c.trace, 1'700'000'000.0});
        ASSERT_GT(line.size(), 19u);
        // Only the timestamp's shape is checked; its digits are not.
        EXPECT_TRUE(std::regex_match(line.substr(0, 19), stamp)) << line;
        EXPECT_EQ(line.substr(19), c.after_time);
    }
}

// The file handler receives DEBUG, while the console handler set to Info drops it.
TEST_F(SandboxTest, DebugReachesTheFileButNotTheConsole) {
    auto file = std::make_shared<RotatingFileHandler>(sandbox.path("launcher.log"));
    auto console = std::make_shared<StderrHandler>(Level::Info);
    add_handler(file);
    add_handler(console);
    ::testing::internal::CaptureStderr();
    Logger logger("novrel.test");
    logger.debug("détail %d", 7);
    logger.info("étape %s", std::string("une"));
    std::string err = ::testing::internal::GetCapturedStderr();
    remove_handler(file);
    remove_handler(console);

    std::string text = sandbox.read("launcher.log");
    EXPECT_NE(text.find("DEBUG   novrel.test: détail 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO    novrel.test: étape une\n"), std::string::npos) << text;
    EXPECT_EQ(err.find("détail"), std::string::npos) << err;
    EXPECT_NE(err.find("INFO    novrel.test: étape une\n"), std::string::npos) << err;
}

TEST_F(SandboxTest, RotationKeepsThreeCopies) {
    // Lines of exactly 1000 bytes: a file holds 999 of them before the next
    // one would bring it to 1,000,000.
    const fs::path path = sandbox.path("launcher.log");
    RotatingFileHandler handler(path);
    auto line_of = [](int n) {
        std::string msg = format("n=%06d ", n);
        Record r{Level::Info, "novrel.test", msg, "", 1'700'000'000.0};
        // The "n=%06d " prefix has a fixed width, so the same padding makes every formatted record
        // exactly 1000 bytes.
        r.message.append(1000 - format_record(r).size(), 'x');
        return r;
    };
    ASSERT_EQ(format_record(line_of(0)).size(), 1000u);
    // 4 × 999 lines fill the file and rotate it four times; the last ten land in a fresh file.
    const int total = 4 * 999 + 10;  // four rotations, then ten lines
    for (int n = 0; n < total; ++n) handler.emit(line_of(n));

    auto first_number = [&](const std::string& suffix) {
        std::string text = sandbox.read("launcher.log" + suffix);
        auto at = text.find("n=");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 2, 6));
    };
    EXPECT_EQ(first_number(".3"), 999);  // lines 0..998 are gone
    EXPECT_EQ(first_number(".2"), 2 * 999);
    EXPECT_EQ(first_number(".1"), 3 * 999);
    EXPECT_EQ(first_number(""), 4 * 999);
    // Each backup holds 999 lines of 1000 bytes, or 999,000 bytes; the live file holds the last 10
    // lines.
    for (auto suffix : {".1", ".2", ".3"}) EXPECT_EQ(fs::file_size(path.string() + suffix), 999'000u) << suffix;
    EXPECT_EQ(fs::file_size(path), 10'000u);
    EXPECT_FALSE(fs::exists(path.string() + ".4"));
}

// With 999,990 bytes already present, the first record would pass 1,000,000, so the old content
// rotates whole into .1 before the write.
TEST_F(SandboxTest, RotationCountsWhatTheFileAlreadyHeld) {
    auto path = sandbox.write("launcher.log", std::string(999'990, 'o'));
    {
        RotatingFileHandler handler(path);
        handler.emit({Level::Info, "novrel", "suite", "", 1'700'000'000.0});
    }
    EXPECT_EQ(fs::file_size(path.string() + ".1"), 999'990u);
    EXPECT_NE(sandbox.read("launcher.log").find("novrel: suite"), std::string::npos);
}

TEST_F(SandboxTest, FailedReopenKeepsTheBackups) {
    sandbox.write("launcher.log.1", "un\n");
    sandbox.write("launcher.log.2", "deux\n");
    sandbox.write("launcher.log.3", "trois\n");
    auto path = sandbox.write("launcher.log", std::string(999'990, 'o'));
    // The handler's file takes the lowest free descriptor; a limit at that
    // number makes the reopen after the rotation fail.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    RotatingFileHandler handler(path);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // A limit equal to that number allows only lower descriptors, so reopening after the rotation
    // closes the file fails.
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    for (int i = 0; i < 5; ++i) handler.emit({Level::Info, "novrel", "perdu", "", 1'700'000'000.0});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // The rename happened, but no new file was opened.
    EXPECT_FALSE(fs::exists(path)) << "the reopen was meant to fail";

    handler.emit({Level::Info, "novrel", "suite", "", 1'700'000'000.0});
    EXPECT_EQ(fs::file_size(path.string() + ".1"), 999'990u);
    // Each backup moved once and .3's old text was dropped; the five failed emits neither rotated
    // again nor kept "perdu".
    EXPECT_EQ(sandbox.read("launcher.log.2"), "un\n");
    EXPECT_EQ(sandbox.read("launcher.log.3"), "deux\n");
    EXPECT_FALSE(fs::exists(path.string() + ".4"));
    const std::string text = sandbox.read("launcher.log");
    EXPECT_NE(text.find("novrel: suite"), std::string::npos) << text;
    EXPECT_EQ(text.find("perdu"), std::string::npos) << text;
}

TEST_F(SandboxTest, TailCases) {
    std::string big;
    for (int i = 0; big.size() < 200'000; ++i) big += format("ligne %06d\n", i);
    sandbox.write("big.log", big);
    // Asks for 100,000 lines, but only the last 65,536 bytes are read. Each 13-byte line means the
    // result starts at a line boundary within 13 bytes of that size.
    std::string last = tail(sandbox.path("big.log"), 100'000);
    EXPECT_LE(last.size(), 65'536u);
    EXPECT_GE(last.size(), 65'536u - 13);
    EXPECT_EQ(last.substr(last.size() - 12), format("ligne %06d", static_cast<int>(big.size() / 13) - 1));
    // The final newline is not returned, so the match sits one byte before the end.
    EXPECT_EQ(big.find(last), big.size() - last.size() - 1) << "only the end of the file";

    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += format("l%d\n", i);
    sandbox.write("ten.log", ten);
    sandbox.write("mixed.log",
                  "a\r\nb\rc\n\nd\xe2\x80\xa8"
                  "e\r\n");
    sandbox.write("bad.log", "ok\n\xff\xfe caf\xc3\n");
    sandbox.write("empty.log", "");
    fs::create_directories(sandbox.path("folder.log"));

    struct Case {
        std::string file;
        int lines;
        std::string expected;
    };
    // Zero lines still gives the last line. CRLF, a lone CR and the multi-byte separator after d
    // all end lines, and an empty line is kept. Each invalid byte sequence becomes a replacement
    // character. A missing file, a folder and an empty file all give "".
    const std::vector<Case> cases = {
        {"ten.log", 30, "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10"},
        {"ten.log", 2, "l9\nl10"},
        {"ten.log", 0, "l10"},
        {"mixed.log", 30, "a\nb\nc\n\nd\ne"},
        {"bad.log", 30, "ok\n\xef\xbf\xbd\xef\xbf\xbd caf\xef\xbf\xbd"},
        {"empty.log", 30, ""},
        {"missing.log", 30, ""},
        {"folder.log", 30, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tail(sandbox.path(c.file), c.lines), c.expected) << c.file;
}

// setup changes the whole process (handlers, terminate hook): each case runs
// in a child of its own.
class LogSetup : public ::testing::Test {
protected:
    // Reruns this binary filtered to one test, with NOVREL_CHILD_DIR pointing at the parent's
    // sandbox and the output captured in out.txt.
    test::ChildResult run_child(const std::string& name) {
        return test::run_self("LogSetup." + name, box.path("out.txt"), {{"NOVREL_CHILD_DIR", box.root().string()}});
    }
    // Used only inside the child, where run_child set the variable.
    static fs::path child_log() { return fs::path(std::getenv("NOVREL_CHILD_DIR")) / "data" / "launcher.log"; }
    test::Sandbox box;
};

// Calling setup twice must neither double the banner nor double-log a message; debug goes to the
// file only.
TEST_F(LogSetup, SecondCallAddsNothing) {
    if (test::in_child()) {
        setup(child_log());
        setup(child_log());
        Logger("novrel.ui").info("une fois");
        Logger("novrel.ui").debug("fichier seulement");
        return;
    }
    auto r = run_child("SecondCallAddsNothing");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string text = box.read("data/launcher.log");
    EXPECT_EQ(count(text, "une fois"), 1u) << text;
    EXPECT_EQ(count(text, " INFO    novrel: ---- NOVREL Launcher v1.5.0 — Linux "), 1u) << text;
    EXPECT_EQ(count(text, "DEBUG   novrel.ui: fichier seulement"), 1u);
    EXPECT_EQ(count(r.output, "une fois"), 1u) << "console: " << r.output;
    EXPECT_EQ(count(r.output, "fichier seulement"), 0u);
}

TEST_F(LogSetup, UnhandledErrorIsLogged) {
    if (test::in_child()) {
        setup(child_log());
        // An exception escaping a thread ends the process through the terminate hook, which first
        // logs it as CRITICAL with its message.
        std::thread([] { throw std::runtime_error("panne-é"); }).join();
        return;
    }
    auto r = run_child("UnhandledErrorIsLogged");
    // run_self reports the abort as 128 + SIGABRT.
    EXPECT_EQ(r.status, 128 + SIGABRT) << r.output;
    std::string text = box.read("data/launcher.log");
    auto at = text.find(" CRITICAL novrel: Exception non gérée\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("panne-é", at), std::string::npos) << text;
}

TEST_F(SandboxTest, TokenNeverReachesTheLog) {
    // Random token and user values keep the search from matching unrelated text.
    const std::string token = "jeton-" + to_hex(secure_random_bytes(8));
    const std::string user = "novrel-test-" + to_hex(secure_random_bytes(4));
    const fs::path file = sandbox.write(
        "settings.json", "{\"username\": \"" + user + "\", \"token\": \"plain:" + token + "\", \"graphics\": \"bad\"}");
    test::CaptureLog log;
    Json s = config::load_settings(file);
    // The stored "plain:" prefix is stripped on load.
    ASSERT_EQ(s["token"], token);
    config::save_settings(s, file);
    config::load_settings(file);
    config::save_settings(config::DEFAULT_SETTINGS(), file);  // sign-out
    EXPECT_EQ(log.text().find(token), std::string::npos) << log.text();
    // After the sign-out save, the file no longer holds the token.
    EXPECT_EQ(sandbox.read("settings.json").find(token), std::string::npos);
}

}  // namespace
}  // namespace novrel::log
