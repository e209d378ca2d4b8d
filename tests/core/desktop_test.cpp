/*
 * Checks how desktop programs are used: which program and arguments open a folder, a browser or
 * the clipboard on each system, how clipboard text is encoded for Windows, and how launched
 * programs behave with odd paths, failures and hangs. Shell scripts placed first on PATH record
 * their arguments or misbehave on purpose. One test uses a real xclip on an Xvfb display when both
 * are installed.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace novrel::desktop {

namespace {

using namespace std::chrono_literals;

// Puts stand-in programs first on PATH for one test.
class StandIns {
public:
    // Prepends the bin folder to PATH, and the destructor restores the saved value, so the scripts
    // win lookups only while the object lives.
    explicit StandIns(const test::Sandbox& sandbox) : bin_(sandbox.path("bin")) {
        fs::create_directories(bin_);
        const char* old = std::getenv("PATH");
        old_ = old ? old : "";
        ::setenv("PATH", (bin_.string() + ":" + old_).c_str(), 1);
    }
    ~StandIns() { ::setenv("PATH", old_.c_str(), 1); }
    // Each script is written atomically and made runnable by its owner only; adding the same name
    // again replaces it.
    void add(const std::string& name, const std::string& script) {
        fs::path p = bin_ / name;
        write_file_atomic(p, "#!/bin/sh\n" + script + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }

private:
    fs::path bin_;
    std::string old_;
};

// Polls up to 500 times at 10 ms, about 5 s, then waits 50 ms more; a file that never appears
// gives empty text rather than an error.
std::string wait_for_file(const fs::path& p) {
    for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);  // let the stand-in finish writing
    return read_file(p).value_or("");
}

}  // namespace

TEST(Desktop, ProgramsPerSystem) {
    EXPECT_EQ(folder_opener(Os::Windows, "C:/Jeux/NOVREL"), (std::vector<std::string>{"explorer", "C:/Jeux/NOVREL"}));
    EXPECT_EQ(folder_opener(Os::Mac, "/Users/zoé/a b"), (std::vector<std::string>{"open", "/Users/zoé/a b"}));
    EXPECT_EQ(folder_opener(Os::Other, "/home/z"), (std::vector<std::string>{"xdg-open", "/home/z"}));
    EXPECT_EQ(browser_opener(Os::Mac, "https://x"), (std::vector<std::string>{"open", "https://x"}));
    EXPECT_EQ(browser_opener(Os::Other, "https://x"), (std::vector<std::string>{"xdg-open", "https://x"}));
    // Only Windows uses clip, and only Windows text is re-encoded by clipboard_input below.
    EXPECT_EQ(clipboard_program(Os::Windows), (std::vector<std::string>{"clip"}));
    EXPECT_EQ(clipboard_program(Os::Mac), (std::vector<std::string>{"pbcopy"}));
    EXPECT_EQ(clipboard_program(Os::Other), (std::vector<std::string>{"xclip", "-selection", "clipboard"}));
}

TEST(Desktop, ClipboardTextForClipIsUtf16LittleEndianWithoutMark) {
    // "é", "€" and an emoji outside the basic plane (a surrogate pair).
    std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(clipboard_input(Os::Windows, text), std::string("a\0\xe9\0\xac\x20\x3d\xd8\x00\xde", 10));
    EXPECT_EQ(clipboard_input(Os::Mac, text), text);
    EXPECT_EQ(clipboard_input(Os::Other, text), text);
    // A lone byte that is not valid UTF-8 still yields one two-byte unit instead of an error.
    EXPECT_EQ(utf16le("\xff"), std::string("\xfd\xff", 2));
}

TEST(Desktop, FolderOpenerGetsThePathAsOneArgument) {
    test::Sandbox sandbox;
    StandIns standins(sandbox);
    fs::path record = sandbox.path("argv");
    standins.add("xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'");
    // The name mixes quotes, a semicolon, command substitution and backticks. The script writes
    // one argument per line, so a single line equal to the path, and no pwned file, show that no
    // shell reinterpreted it.
    fs::path odd = sandbox.path("Jeux d'été; $(touch pwned) `id` \"x\"");
    ASSERT_TRUE(open_folder(odd));
    EXPECT_EQ(wait_for_file(record), odd.string() + "\n");
    EXPECT_FALSE(fs::exists(sandbox.path("pwned")));
    fs::remove(record);
    // On this system open_browser goes through the same xdg-open script.
    ASSERT_TRUE(open_browser("https://example.org/a b?x=1&y=$(id)"));
    EXPECT_EQ(wait_for_file(record), "https://example.org/a b?x=1&y=$(id)\n");
}

TEST(Desktop, ClipboardProgramFailures) {
    test::Sandbox sandbox;
    StandIns standins(sandbox);
    fs::path pid_file = sandbox.path("pid");
    // The script records its own pid and then execs sleep, so that pid is the hung process
    // copy_text must give up on and end.
    standins.add("xclip", "echo $$ > '" + pid_file.string() + "'; exec sleep 60");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(copy_text("bonjour"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 20s);  // hang guard
    // The hung program was stopped, not left behind.
    pid_t pid = std::stoi(read_file(pid_file).value_or("0"));
    ASSERT_GT(pid, 0);
    // Signal 0 only tests whether the process exists; a non-zero result means it is gone.
    EXPECT_NE(::kill(pid, 0), 0);

    // Reading all input but exiting with 3 counts as a failure.
    standins.add("xclip", "cat > /dev/null; exit 3");
    EXPECT_FALSE(copy_text("bonjour"));
    standins.add("xclip", "exit 0");  // quits without reading: no SIGPIPE for us
    // 1 MiB is more than a pipe holds at once, so the write meets a reader that has already quit.
    EXPECT_TRUE(copy_text(std::string(1 << 20, 'x')));

    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", sandbox.path("nowhere").c_str(), 1);
    EXPECT_FALSE(copy_text("bonjour"));
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(Desktop, RealXclipUnderXvfb) {
    // Each probe only needs to start; its exit code is ignored.
    if (!run_program({"xclip", "-version"}, {}, 10).started || !run_program({"Xvfb", "-help"}, {}, 10).started)
        GTEST_SKIP() << "xclip or Xvfb is not installed";
    test::Sandbox sandbox;
    // -displayfd: the server picks a free display and prints its number.
    auto xvfb =
        start_process({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, sandbox.root(), sandbox.path("xvfb.out"));
    std::string display;
    // Only all-digit output counts as the display number; up to 1000 tries at 10 ms.
    for (int i = 0; i < 1000 && display.empty(); ++i) {
        display = std::string(trim(read_file(sandbox.path("xvfb.out")).value_or("")));
        if (display.find_first_not_of("0123456789") != std::string::npos) display.clear();
        if (display.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    std::string saved = old ? old : "";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);

    std::string text = "Rapport — état : ACTIVÉS\nligne 2";
    bool ok = copy_text(text);
    // Reading the clipboard back with -o checks that non-ASCII text and the newline come through
    // unchanged.
    RunResult pasted = run_program({"xclip", "-selection", "clipboard", "-o"}, {}, 5);

    ::setenv("DISPLAY", saved.c_str(), 1);
    // An empty saved value means DISPLAY was unset before, so it is removed rather than left
    // empty.
    if (saved.empty()) ::unsetenv("DISPLAY");
    xvfb->kill();
    xvfb->wait();
    EXPECT_TRUE(ok);
    EXPECT_EQ(pasted.output, text);
}

}  // namespace novrel::desktop
