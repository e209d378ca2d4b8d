// Programs started on Windows get exactly the arguments asked for, one by
// one, no console window, and no handle of the launcher but their standard ones.
#include <gtest/gtest.h>

#include <sstream>

#include "common/path_text.h"
#include "platform/game_process.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/spawn_win.h"
#include "win_support.h"

namespace novrel {
namespace {

using wintest::program;

// What echo_args reports.
struct Report {
    std::vector<std::string> args;
    int console = -1;  // processes on its console
    bool leak = true;
};

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Report parse(const std::string& output) {
    Report r;
    std::istringstream in(output);
    for (std::string word, value; in >> word;) {
        if (word == "arg") {
            // An empty argument has no hex word: the line ends at once.
            std::getline(in, value);
            r.args.push_back(unhex(value.empty() ? "" : value.substr(1)));
        } else if (in >> value) {
            if (word == "console") r.console = std::stoi(value);
            if (word == "leak") r.leak = value == "1";
        }
    }
    return r;
}

// Each one is a way the command line has gone wrong on Windows somewhere.
const std::vector<std::string> HARD_ARGS = {
    "",
    "two words",
    "  leading and trailing  ",
    "say \"hi\"",
    "\"",
    "ends\\",
    "C:\\dossier avec espace\\",
    "a\\\\\"b",
    "\\\\serveur\\partage\\",
    "tab\there",
    "@file",
    "@C:\\Users\\Hélène Martin\\AppData\\Roaming\\.novrel\\jeton.txt",
    "é",
    "\xF0\x9F\x98\x80",
    "-Dnovrel.x=%PATH%",
};

std::vector<std::string> echo_command() {
    std::vector<std::string> argv{path_text(program("echo_args"))};
    argv.insert(argv.end(), HARD_ARGS.begin(), HARD_ARGS.end());
    return argv;
}

class Process : public wintest::SandboxTest {};

TEST_F(Process, RunProgramPassesEveryArgumentUnchanged) {
    RunResult r = run_program(echo_command(), {}, 30.0);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(parse(r.output).args, HARD_ARGS) << r.output;
}

TEST_F(Process, StartProcessPassesEveryArgumentUnchanged) {
    const auto out = root / L"sortie é.txt";
    auto child = start_process(echo_command(), root, out);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(parse(wintest::read_all(out)).args, HARD_ARGS) << wintest::read_all(out);
}

TEST_F(Process, StartGamePassesEveryArgumentUnchanged) {
    const auto log = root / L"Hélène" / L"latest.log";
    std::filesystem::create_directories(log.parent_path());
    auto child = start_game(echo_command(), root, log);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(parse(wintest::read_all(log)).args, HARD_ARGS) << wintest::read_all(log);
}

TEST_F(Process, ProgramPathWithSpacesAndAccents) {
    const auto copy = root / L"Program Files é" / L"echo args.exe";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(program("echo_args"), copy);
    RunResult r = run_program({path_text(copy), "x"}, {}, 30.0);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(parse(r.output).args, std::vector<std::string>{"x"}) << r.output;
}

// echo_args started with the plain CreateProcess, to show what the probes
// see when nothing is done about them.
Report started_plainly(bool inherit, DWORD flags) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ::CreatePipe(&r, &w, &sa, 0);
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = w;
    std::wstring line = command_line({path_text(program("echo_args"))});
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &si, &pi);
    ::CloseHandle(w);
    std::string out;
    char buf[512];
    DWORD n = 0;
    while (ok && ::ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    ::CloseHandle(r);
    if (ok) {
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    return parse(out);
}

// CREATE_NO_WINDOW gives the program a console of its own that has no
// window, so it never shows or shares the launcher's console window.
TEST_F(Process, NoConsoleWindow) {
    // The probe: on Windows a plain start shares this console, CREATE_NO_WINDOW does not.
    const int plain = started_plainly(FALSE, 0).console;
    const int hidden = started_plainly(FALSE, CREATE_NO_WINDOW).console;
    if (plain == hidden)
        GTEST_SKIP() << "this Wine attaches " << plain
                     << " processes to the console with and without CREATE_NO_WINDOW: nothing to tell apart";

    RunResult r = run_program({path_text(program("echo_args"))}, {}, 30.0);
    EXPECT_EQ(parse(r.output).console, hidden) << "run_program";
    const auto out = root / L"sortie.txt";
    start_process({path_text(program("echo_args"))}, root, out)->wait();
    EXPECT_EQ(parse(wintest::read_all(out)).console, hidden) << "start_process";
    const auto log = root / L"latest.log";
    start_game({path_text(program("echo_args"))}, root, log)->wait();
    EXPECT_EQ(parse(wintest::read_all(log)).console, hidden) << "start_game";
}

// An inheritable handle of the launcher (a file it has open) must not reach
// any program it starts.
TEST_F(Process, OnlyTheStandardHandlesAreInherited) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const auto secret_file = root / L"ouvert.bin";
    HANDLE open = ::CreateFileW(secret_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    wintest::ScopedEnv probe(L"NOVREL_PROBE_HANDLE", std::to_wstring(reinterpret_cast<uintptr_t>(open)));
    // The probe itself: a plain start that inherits everything sees it.
    ASSERT_TRUE(started_plainly(TRUE, 0).leak);

    RunResult r = run_program({path_text(program("echo_args"))}, {}, 30.0);
    EXPECT_FALSE(parse(r.output).leak) << "run_program";
    const auto out = root / L"sortie.txt";
    start_process({path_text(program("echo_args"))}, root, out)->wait();
    EXPECT_FALSE(parse(wintest::read_all(out)).leak) << "start_process";
    const auto log = root / L"latest.log";
    start_game({path_text(program("echo_args"))}, root, log)->wait();
    EXPECT_FALSE(parse(wintest::read_all(log)).leak) << "start_game";
    ::CloseHandle(open);
}

// The start time that tells a recorded game from a later process with its
// id: the same while the process runs, nothing once it has ended, even while
// a handle keeps its process object.
TEST_F(Process, StartTimeWhileRunningNothingOnceEnded) {
    const auto self = process_start_ms(static_cast<long>(::GetCurrentProcessId()));
    ASSERT_TRUE(self);
    EXPECT_EQ(process_start_ms(static_cast<long>(::GetCurrentProcessId())), self);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto now_ms = static_cast<std::int64_t>(
        ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000ULL - 11644473600000ULL);
    EXPECT_LE(*self, now_ms);
    EXPECT_GT(*self, now_ms - 3600 * 1000);

    auto child = start_process({path_text(program("echo_args"))}, root, root / L"out.txt");
    EXPECT_EQ(child->wait(), 0);
    EXPECT_FALSE(process_start_ms(child->pid()));
    for (long pid : {0L, -1L}) EXPECT_FALSE(process_start_ms(pid)) << pid;
}

}  // namespace
}  // namespace novrel
