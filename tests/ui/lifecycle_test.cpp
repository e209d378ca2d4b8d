// The launcher's life around its game and its data folder: in the real
// window and event loop, and as real launcher processes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <future>
#include <thread>

#include "common/files.h"
#include "common/path_text.h"
#include "devtools_page.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"
#include "support/stand_in_games.h"
#include "ui/webapp/game_record.h"
#include "ui/webapp/qt/single_instance.h"
#include "window_fixture.h"

namespace novrel::webapp {
namespace {

using namespace std::chrono_literals;
using uitest::TIMEOUT_MS;

// What the loop gives back when nothing ended it within its guard.
constexpr int STILL_RUNNING = 99;

class LauncherLife : public uitest::WindowTest {
protected:
    // A game that runs until the test drops "stop" in its folder, then exits with `code`.
    std::shared_ptr<ChildProcess> start_game(int code) { return games_.start(code); }
    void stop(const std::shared_ptr<ChildProcess>& game) { games_.stop(game); }
    // The application's event loop, as run() runs it, with a hang guard.
    static int run_loop() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(STILL_RUNNING); });
        guard.start(TIMEOUT_MS);
        return QApplication::exec();
    }
    bool until(const QString& condition) {
        return QTest::qWaitFor([&] { return js(condition).toBool(); }, TIMEOUT_MS);
    }
    bool until_visible(bool visible) {
        return QTest::qWaitFor([&] { return window->isVisible() == visible; }, TIMEOUT_MS);
    }
    QString hero_status() { return js("document.getElementById('hero-status').textContent").toString(); }

private:
    test::StandInGames games_{sandbox.path("")};
};

TEST_F(LauncherLife, WithKeepOpenOffTheLauncherHidesAndEndsWithItsGame) {
    open();
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);

    // Kept open: the window stays, the page hears of the end.
    auto kept = start_game(0);
    ApiAccess::game_started(*api, kept, true);
    stop(kept);
    ASSERT_TRUE(until("document.getElementById('hero-status').textContent === 'Partie terminée.'"));
    EXPECT_TRUE(window->isVisible());

    // A crash brings the hidden window back with the crash panel.
    auto crashing = start_game(3);
    ApiAccess::game_started(*api, crashing, false);
    ASSERT_TRUE(until_visible(false)) << "not hidden at the game's start";
    stop(crashing);
    ASSERT_TRUE(until_visible(true)) << "not shown again after the crash";
    ASSERT_TRUE(until("!document.getElementById('crash').hidden"));
    EXPECT_NE(js("document.getElementById('crash-message').textContent").toString().indexOf("(E-CRASH-01)"), -1);
    js("document.getElementById('crash-close').click(); true");
    EXPECT_EQ(quitting.count(), 0);

    // A normal end of a game started hidden: the loop that run() waits on
    // ends, with code 0, although no visible window was closed.
    auto ending = start_game(0);
    ApiAccess::game_started(*api, ending, false);
    ASSERT_TRUE(until_visible(false));
    stop(ending);
    EXPECT_EQ(run_loop(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quitting.count(), 1);
}

TEST_F(LauncherLife, ALaterStartShowsTheHiddenWindowWhichThenOutlivesTheGame) {
    HandOver first = hand_over_to_running_launcher(paths.data_dir);
    ASSERT_TRUE(first.held);
    ASSERT_TRUE(first.held->listening());
    // Only this user may reach it.
    const fs::path socket = path_from_text(QDir::tempPath().toStdString()) /
                            path_from_text(launcher_socket_name(paths.data_dir).toStdString());
    EXPECT_EQ(fs::status(socket).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    open();
    first.held->on_request([api = api] { return api->reveal_window(); });
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);

    auto game = start_game(0);
    ApiAccess::game_started(*api, game, false);
    ASSERT_TRUE(until_visible(false));
    // The later start's wait must leave this thread free to answer it.
    auto later = std::async(std::launch::async, [&] { return hand_over_to_running_launcher(paths.data_dir); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.wait_for(0s) == std::future_status::ready; }, TIMEOUT_MS));
    const HandOver second = later.get();
    EXPECT_FALSE(second.held);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(until_visible(true));

    // Shown by the player: the end of the game no longer ends the launcher.
    stop(game);
    ASSERT_TRUE(until("document.getElementById('hero-status').textContent === 'Partie terminée.'"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(quitting.count(), 0);

    // Ending after its update (the new launcher is starting): a later start
    // is not shown this window but waits for the folder, and takes it.
    ApiAccess::set_ending(*api, true);
    auto successor = std::async(std::launch::async, [&] {
        HandOver h = hand_over_to_running_launcher(paths.data_dir);
        const bool took = h.held != nullptr;
        if (h.held) h.held->release();
        return took;
    });
    QTest::qWait(600);
    EXPECT_EQ(successor.wait_for(0s), std::future_status::timeout) << "it did not wait for the folder";
    first.held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return successor.wait_for(0s) == std::future_status::ready; }, TIMEOUT_MS));
    EXPECT_TRUE(successor.get());
}

// A launcher opened while the game of an earlier opening still runs: the
// page shows it as running, « Jouer » and « Réparer » are refused, until
// that game ends.
class EarlierGameWindow : public LauncherLife {
protected:
    test::DevSite site{{"--account", "Zoe:mot de passe"}};
};

TEST_F(EarlierGameWindow, ThePageShowsTheGameUntilItEnds) {
    auto game = start_game(0);
    GameRecord(paths.running_game_file).started(game->pid());
    api = std::make_shared<Api>(paths, system_clock(), test::hosts_at(site.origin()));
    open();
    ASSERT_TRUE(until("!document.getElementById('signin').hidden"));
    submit("Zoe", "mot de passe");
    ASSERT_TRUE(until("document.getElementById('app').hidden === false"));

    ASSERT_TRUE(until("document.getElementById('play').textContent === 'En jeu'"));
    EXPECT_TRUE(js("document.getElementById('play').disabled").toBool());
    EXPECT_TRUE(js("document.getElementById('repair').disabled").toBool());
    EXPECT_EQ(hero_status(), QStringLiteral("Le jeu est en cours."));
    EXPECT_EQ(settle("api.repair()"), R"({"ok":false,"error":"Le jeu est déjà lancé."})");
    EXPECT_EQ(settle("api.play()"), R"({"ok":false,"error":"Le jeu est déjà lancé."})");
    QTest::qWait(300);  // let the compositor paint the last changes
    QDir dir(QCoreApplication::applicationDirPath() + "/../screenshots");
    ASSERT_TRUE(dir.mkpath("."));
    EXPECT_TRUE(window->grab().toImage().save(dir.filePath("in_game.png")));

    stop(game);
    ASSERT_TRUE(until("!document.getElementById('play').disabled"));
    EXPECT_EQ(js("document.getElementById('play').textContent").toString(), "Jouer");
    EXPECT_FALSE(js("document.getElementById('repair').disabled").toBool());
    EXPECT_EQ(hero_status(), QStringLiteral("Partie terminée."));
    EXPECT_FALSE(fs::exists(paths.running_game_file));
}

// Real launcher processes, each with a HOME (and so a data folder) of its own.
class OneLauncher : public test::SandboxTest {
protected:
    ~OneLauncher() override {
        for (auto& p : launchers_) {
            if (!p->poll()) p->kill();
            p->wait();
        }
    }
    // `env`: more variables, after (and so over) the defaults.
    std::shared_ptr<ChildProcess> start(const std::string& home, const std::vector<std::string>& env = {}) {
        const fs::path dir = sandbox.path(home);
        fs::create_directories(dir / "tmp");
        std::vector<std::string> argv = {
            "env", "HOME=" + path_text(dir),
            // The socket's file goes with the sandbox.
            "TMPDIR=" + path_text(dir / "tmp"), "QT_QPA_PLATFORM=offscreen", "QTWEBENGINE_DISABLE_SANDBOX=1",
            "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox", "NOVREL_TEST_WEBSITE_URL=http://127.0.0.1:1"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(NOVREL_LAUNCHER_BIN);
        launchers_.push_back(start_process(argv, dir, dir / "out.log"));
        return launchers_.back();
    }
    fs::path data_dir(const std::string& home) { return sandbox.path(home) / ".local/share/.novrel-launcher"; }
    // Waits (hang guard) until the launcher log of `home` holds `line` `n` times.
    bool logged(const std::string& home, const std::string& line, int n = 1, int guard_ms = 60000) {
        return QTest::qWaitFor(
            [&] {
                const std::string text = read_file(data_dir(home) / "launcher.log").value_or("");
                int count = 0;
                for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
                return count >= n;
            },
            guard_ms);
    }
    std::string output(const std::string& home) { return read_file(sandbox.path(home) / "out.log").value_or(""); }

private:
    std::vector<std::shared_ptr<ChildProcess>> launchers_;
};

TEST_F(OneLauncher, TheStaffsDiagnosisOpensNoWindowAndNoDataFolder) {
    const fs::path home = sandbox.path("staff");
    fs::create_directories(home);
    const std::string log = path_text(fs::path(NOVREL_TEST_DATA_DIR) / "crash" / "bad_config.log");
    // No display at all: the option must not reach the window's set-up.
    const auto r =
        run_program({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                     "HOME=" + path_text(home), NOVREL_LAUNCHER_BIN, "--diagnose", "--json", "--exit-code", "1", log},
                    {}, 30);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const Json answer = parse_json_limited(r.output.substr(r.output.find('{')));
    EXPECT_EQ(answer["kind"], "bad_config");
    EXPECT_EQ(answer["files"], Json::array({"alexsmobs.toml"}));
    EXPECT_TRUE(fs::is_empty(home)) << "something was written in the home folder";
}

TEST_F(OneLauncher, ASecondStartHandsOverAndEnds) {
    auto first = start("a");
    ASSERT_TRUE(logged("a", "Fenêtre ouverte")) << output("a");

    const auto t0 = std::chrono::steady_clock::now();
    auto second = start("a");
    std::optional<int> code;
    // The issue's bound: a second start ends within 2 s.
    while (!(code = second->poll()) && std::chrono::steady_clock::now() - t0 < 2s) std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(code) << "the second start still runs after 2 s";
    EXPECT_EQ(*code, 0);
    std::printf("second start ended after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(logged("a", "Fenêtre montrée à la demande d'un nouveau lancement"));
    EXPECT_FALSE(first->poll()) << "the first launcher must go on";

    // Killed, it leaves its lock: the next start takes it over.
    first->kill();
    first->wait();
    ASSERT_TRUE(fs::exists(data_dir("a") / "launcher.lock"));
    auto third = start("a");
    ASSERT_TRUE(logged("a", "Fenêtre ouverte", 2)) << output("a");
    EXPECT_FALSE(third->poll());
    EXPECT_EQ(read_file(data_dir("a") / "launcher.lock").value_or("").rfind(std::to_string(third->pid()) + "\n", 0),
              0u);

    // Another data folder is another launcher's.
    auto other = start("b");
    ASSERT_TRUE(logged("b", "Fenêtre ouverte")) << output("b");
    EXPECT_FALSE(other->poll());
    EXPECT_FALSE(third->poll());
}

// The whole road as a player meets it, with the real executable: signed in,
// « Jouer » with « Garder le launcher ouvert » off, the game plays on the
// development site and leaves it; the launcher is then gone, with code 0.
TEST_F(OneLauncher, WithItsWindowHiddenTheLauncherEndsWithTheGame) {
    test::DevSite site{{"--account", "Zoe:mot de passe", "--status-port", "0", "--forge-version", "1.20.1-47.9.99"}};
    const int server_port = Json::parse(site.admin("GET", "/_admin/status"))["port"].get<int>();
    Json settings = config::DEFAULT_SETTINGS();
    settings["keep_open"] = false;
    settings["jvm_args"] = "-Djava.awt.headless=true";
    config::save_settings(settings, data_dir("p") / "settings.json");
    const int debug_port = uitest::free_local_port();
    auto launcher =
        start("p", {"NOVREL_TEST_WEBSITE_URL=" + site.origin(), "NOVREL_TEST_VENDOR_URL=" + site.origin() + "/vendor",
                    "NOVREL_TEST_SERVER_IP=127.0.0.1", "NOVREL_TEST_SERVER_PORT=" + std::to_string(server_port),
                    "QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(debug_port)});
    ASSERT_TRUE(logged("p", "Fenêtre ouverte")) << output("p");

    std::unique_ptr<uitest::DevToolsPage> page;
    std::string why;
    const bool ready = QTest::qWaitFor(
        [&] {
            try {
                page = std::make_unique<uitest::DevToolsPage>(debug_port, "novrel://app/");
                return page->evaluate("window.apiReady === true && document.readyState === 'complete'") == true;
            } catch (const std::exception& e) {
                why = e.what();
                return false;
            }
        },
        60000);
    ASSERT_TRUE(ready) << why;
    const auto until = [&](const std::string& condition, int guard_ms = TIMEOUT_MS) {
        return QTest::qWaitFor([&] { return page->evaluate(condition) == true; }, guard_ms);
    };
    ASSERT_TRUE(until("!document.getElementById('signin').hidden"));
    page->evaluate(
        "document.getElementById('login-name').value = 'Zoe';"
        " document.getElementById('login-password').value = 'mot de passe';"
        " document.getElementById('login-submit').click(); true");
    ASSERT_TRUE(until("document.getElementById('app').hidden === false"));
    page->evaluate("document.getElementById('play').click(); true");
    ASSERT_TRUE(logged("p", "Jeu lancé. Bonne chance, survivant.", 1, 280000)) << output("p");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(data_dir("p") / "running_game.json"); }, TIMEOUT_MS))
        << "the game is not recorded";
    page.reset();

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Json::parse(site.admin("GET", "/_admin/joins"))["connected"] == 1; }, 60000));
    site.admin("POST", "/_admin/joins/close");
    std::optional<int> code;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (code = launcher->poll()).has_value(); }, 60000))
        << "the launcher still runs after its game ended";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(logged("p", "Jeu terminé : code 0", 1, 0));
    // Nothing left to mislead the next start.
    EXPECT_FALSE(fs::exists(data_dir("p") / "running_game.json"));
    EXPECT_FALSE(fs::exists(data_dir("p") / "launcher.lock"));
}

}  // namespace
}  // namespace novrel::webapp
