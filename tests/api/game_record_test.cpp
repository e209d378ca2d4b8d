// The game a launcher started, seen by a launcher opened while it still runs:
// recognised by its process id and start time, refused a second Play and a
// repair, and let go when it ends.
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "support/api_access.h"
#include "support/hosts.h"
#include "support/play_page.h"
#include "support/sandbox.h"
#include "support/stand_in_games.h"
#include "ui/webapp/game_record.h"

namespace novrel::webapp {
namespace {

using namespace std::chrono_literals;

class RecordedGame : public test::SandboxTest {
protected:
    // A game that runs until the test drops "stop" in its folder, then exits with `code`.
    std::shared_ptr<ChildProcess> game(int code = 0) { return games_.start(code); }
    void stop(const std::shared_ptr<ChildProcess>& g) { games_.stop(g); }
    Json state(Api& api) { return api.invoke("get_state", nullptr); }

    ManualClock clock;
    config::Paths paths = config::Paths::under(sandbox.path("NOVREL"));

private:
    test::StandInGames games_{sandbox.path("")};
};

TEST_F(RecordedGame, OnlyTheRecordedProcessStillRunningCounts) {
    auto running = game();
    auto ended = game();
    const long ended_pid = ended->pid();
    const auto ended_start = process_start_ms(ended_pid);
    ASSERT_TRUE(ended_start);
    stop(ended);
    ended->wait();
    const long pid = running->pid();
    const auto start = process_start_ms(pid);
    ASSERT_TRUE(start);

    struct Case {
        const char* what;
        std::string text;
        bool recognised;
    };
    const auto record = [](long p, std::int64_t s) { return dump_json(Json{{"pid", p}, {"started_ms", s}}); };
    const std::vector<Case> cases = {
        {"the game", record(pid, *start), true},
        {"its id given to a later process", record(pid, *start + 5000), false},
        {"a game that has ended", record(ended_pid, *ended_start), false},
        {"a pid as text", R"({"pid": ")" + std::to_string(pid) + R"(", "started_ms": 1})", false},
        {"not JSON", "pid=" + std::to_string(pid), false},
    };
    for (const auto& c : cases) {
        sandbox.write("NOVREL/running_game.json", c.text);
        GameRecord file(paths.running_game_file);
        EXPECT_EQ(file.running(), c.recognised ? std::optional<long>(pid) : std::nullopt) << c.what;
        // What is not a running game is forgotten at once.
        EXPECT_EQ(fs::exists(paths.running_game_file), c.recognised) << c.what;
    }

    // The end of another game leaves the record; the end of its own game removes it.
    GameRecord file(paths.running_game_file);
    file.started(pid);
    file.ended(ended_pid);
    EXPECT_TRUE(fs::exists(paths.running_game_file));
    file.ended(pid);
    EXPECT_FALSE(fs::exists(paths.running_game_file));
    // A process that has already ended leaves no record.
    file.started(ended_pid);
    EXPECT_FALSE(fs::exists(paths.running_game_file));
}

TEST_F(RecordedGame, ALauncherOpenedWhileItsGameRunsWaitsForItsEnd) {
    auto running = game();
    GameRecord(paths.running_game_file).started(running->pid());

    test::PlayPage page;
    Api api{paths, clock, test::hosts_at("http://127.0.0.1:1")};
    api.set_window(page.sink(), page.window());
    ApiAccess::set_session(api, {"Zoé", "uuid", "website-token"});
    EXPECT_EQ(state(api)["game_running"], true);
    const Json refused = {{"ok", false}, {"error", "Le jeu est déjà lancé."}};
    EXPECT_EQ(api.invoke("play", nullptr), refused);
    EXPECT_EQ(api.invoke("repair", nullptr), refused);
    EXPECT_EQ(api.invoke("set_keybind", {"key.jump", "key.keyboard.j"}),
              Json({{"ok", false}, {"error", "Ferme le jeu avant de modifier les touches."}}));
    EXPECT_TRUE(ApiAccess::try_claim(api)) << "a refusal left the operation flag claimed";
    ApiAccess::release(api);

    stop(running);
    auto ended = page.wait_for("gameExited", 30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->args, Json::array({nullptr}));  // not its child: the code is not known
    EXPECT_EQ(state(api)["game_running"], false);
    EXPECT_FALSE(fs::exists(paths.running_game_file));
    EXPECT_EQ(page.events().size(), 1u);
}

TEST_F(RecordedGame, AGameStartedHereIsRecordedUntilItEnds) {
    test::PlayPage page;
    Api api{paths, clock, test::hosts_at("http://127.0.0.1:1")};
    api.set_window(page.sink(), page.window());
    auto running = game();
    ApiAccess::game_started(api, running, true);
    const Json record = parse_json_limited(*read_file(paths.running_game_file));
    EXPECT_EQ(record["pid"], running->pid());
    EXPECT_EQ(record["started_ms"], *process_start_ms(running->pid()));
    EXPECT_EQ(state(api)["game_running"], true);
    EXPECT_EQ(api.invoke("repair", nullptr), Json({{"ok", false}, {"error", "Le jeu est déjà lancé."}}));

    stop(running);
    ASSERT_TRUE(page.wait_for("gameExited", 30s));
    EXPECT_EQ(page.named("gameExited")[0].args, Json::array({0}));
    EXPECT_FALSE(fs::exists(paths.running_game_file));
    EXPECT_EQ(state(api)["game_running"], false);
}

}  // namespace
}  // namespace novrel::webapp
