// Starting the game and watching it: output into its log, nothing inherited,
// and a watcher waiting on the game never blocks the question "still running?".
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "platform/game_process.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test that starts a process its own sandbox directory for logs and working folders.
class GameProcess : public test::SandboxTest {};

TEST(ChildProcessWait, PollAnswersWhileAWatcherWaits) {
    test::Sandbox sandbox;
    // The child is held by a shared_ptr because the watcher thread and the test both call it.
    std::shared_ptr<ChildProcess> child = start_process({"sleep", "60"}, sandbox.root(), sandbox.path("out.log"));
    // waiting is set just before wait(). The loop then knows the watcher is about to block, not
    // that it already has.
    std::atomic<bool> waiting{false};
    std::promise<int> ended;
    std::thread watcher([&] {
        waiting = true;
        ended.set_value(child->wait());
    });
    while (!waiting) std::this_thread::yield();
    // Several questions while the watcher sits in wait(): each must come back.
    for (int i = 0; i < 20; ++i) {
        // Each poll runs on its own thread, so a poll that blocks shows up as a timeout instead of
        // hanging the test.
        auto answer = std::async(std::launch::async, [&] { return child->poll(); });
        if (answer.wait_for(10s) != std::future_status::ready) {
            child->kill();  // unblocks the watcher, and so the question, before failing
            watcher.join();
            FAIL() << "poll() waited for the watcher";
        }
        // nullopt means the child is still running.
        EXPECT_EQ(answer.get(), std::nullopt);
        std::this_thread::sleep_for(10ms);
    }
    child->kill();
    auto code = ended.get_future();
    ASSERT_EQ(code.wait_for(30s), std::future_status::ready);
    // Death by signal 9 is reported as 128 + 9 = 137, the shell's convention. Later poll and wait
    // calls repeat the same code.
    EXPECT_EQ(code.get(), 128 + 9);
    watcher.join();
    EXPECT_EQ(child->poll(), 128 + 9);
    EXPECT_EQ(child->wait(), 128 + 9);
}

TEST_F(GameProcess, OutputAndErrorGoToAFreshPrivateLogInputIsEmpty) {
    // The log holds an old run and is readable by everyone. Afterwards it must hold only the new
    // output and have mode 0600.
    const fs::path log = sandbox.write("data/latest_launch.log", "ancienne partie\n");
    ::chmod(log.c_str(), 0644);
    const fs::path game_dir = sandbox.path("data/minecraft");
    fs::create_directories(game_dir);
    auto game = start_game({"sh", "-c", "echo sortie; echo erreur >&2; read x; echo \"entrée:$x\"; pwd; exit 4"},
                           game_dir, log);
    EXPECT_EQ(game->wait(), 4);
    // stdin is empty, so read gets nothing and "entrée:" is printed blank. pwd shows that the game
    // ran in game_dir.
    EXPECT_EQ(sandbox.read("data/latest_launch.log"), "sortie\nerreur\nentrée:\n" + game_dir.string() + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(GameProcess, InheritsNoFileOrSocketOfTheLauncher) {
    // Descriptors opened the careless way, as a library might.
    int file = ::open("/dev/null", O_RDONLY);
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    const fs::path log = sandbox.path("game.log");
    // The shell lists which of 0, 1, 2 and the two descriptors it holds.
    const std::string probe = "for f in 0 1 2 " + std::to_string(file) + " " + std::to_string(sock) +
                              "; do [ -e /proc/$$/fd/$f ] && printf '%s ' $f; done; echo";
    auto game = start_game({"sh", "-c", probe}, sandbox.root(), log);
    EXPECT_EQ(game->wait(), 0);
    ::close(file);
    ::close(sock);
    EXPECT_EQ(sandbox.read("game.log"), "0 1 2 \n");
}

TEST_F(GameProcess, FailuresToStart) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string log_rel;
        bool log_error;  // else the program is missing
    };
    const std::vector<Case> cases = {
        {"missing program", {sandbox.path("runtime/bin/java").string(), "-version"}, "a/latest_launch.log", false},
        {"log in a folder that is a file", {"sh", "-c", "touch started"}, "plain-file/latest_launch.log", true},
    };
    sandbox.write("plain-file", "x");
    fs::create_directories(sandbox.path("a"));
    for (const auto& c : cases) {
        const fs::path log = sandbox.path(c.log_rel);
        try {
            start_game(c.argv, sandbox.root(), log);
            ADD_FAILURE() << c.what << ": started";
        } catch (const ProgramNotStarted& e) {
            EXPECT_FALSE(c.log_error) << c.what;
            EXPECT_EQ(std::string(e.what()), std::strerror(ENOENT)) << c.what;
            EXPECT_TRUE(fs::is_regular_file(log)) << c.what;
        } catch (const std::system_error& e) {
            EXPECT_TRUE(c.log_error) << c.what << ": " << e.what();
        }
    }
    // The touch command never ran, so no start was attempted after the log failed.
    EXPECT_FALSE(fs::exists(sandbox.path("started")));
}

}  // namespace
}  // namespace novrel
