/*
 * Drives the real launcher window, headless, through its page. Each test opens the window on a
 * sandboxed Api and then acts from one of two sides: from the page, by running script, clicking or
 * submitting the form, or from the host, through ApiAccess calls that push callbacks into the
 * page. It then checks the DOM text, the settings file, the log lines ThreadLog records and the
 * window's address. SignInWindow, PlayWindow and UpdateWindow replace the Api with one pointed at
 * a development site, and AuditWindow also installs axe-core in SetUp. Most checks poll with
 * QTest::qWaitFor, because page answers and host callbacks only arrive while the Qt event loop
 * runs. The PageScheme and WebEngine tests open no window and call plain functions directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <map>
#include <thread>

#include "common/files.h"
#include "settings/settings.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"
#include "ui/webapp/qt/bridge.h"
#include "ui/webapp/qt/page_scheme.h"
#include "ui/webapp/qt/web_engine.h"
#include "ui/webapp/qt/window.h"
#include "ui/webapp/qt/window_link.h"
#include "updater/self_update.h"
#include "window_fixture.h"

namespace novrel::webapp {
namespace {

using uitest::ThreadLog;
using uitest::TIMEOUT_MS;

// Window adds nothing to the shared fixture; it gives the window tests their suite name and is the
// base for SignInWindow and PlayWindow.
class Window : public uitest::WindowTest {};

TEST_F(Window, PageCallRunsOnAWorkerThreadAndResolvesWithTheStoredValue) {
    open();
    // The page asks for 1000 and the promise resolves with 2048, so the answer reports the value
    // the host keeps, not the one it was sent.
    EXPECT_EQ(settle("api.set_opt('ram_mb', '1000')"), R"({"ok":true,"value":2048})");
    // The file already holds 2048 right after the promise settled, so the save is done before the
    // call answers.
    EXPECT_EQ(config::load_settings(paths.settings_file)["ram_mb"], 2048);

    EXPECT_EQ(settle("api.set_opt('shaders', true)"), R"({"ok":true,"value":true})");
    // The log line written while the option is handled carries the thread that wrote it. It must
    // differ from the test's own thread, which is the GUI thread running the event loop.
    auto thread = threads->thread_of("Shaders activés par le joueur");
    ASSERT_TRUE(thread);
    EXPECT_NE(*thread, std::this_thread::get_id());

    // Through the page's own controls: the stored value comes back into the page.
    js("const s = document.getElementById('max-fps'); s.value = '144';"
       " s.dispatchEvent(new Event('change')); true");
    // The label is polled because the change only shows there after the page's call to the host
    // comes back.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('max-fps-value').textContent").toString() == "144"; }, TIMEOUT_MS));
    js("document.getElementById('fullscreen').click(); true");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('fullscreen-value').textContent").toString() == "oui"; }, TIMEOUT_MS));
    // The select's value is stored as the string "144", while the fullscreen toggle is stored as a
    // JSON boolean.
    auto saved = config::load_settings(paths.settings_file);
    EXPECT_EQ(saved["max_fps"], "144");
    EXPECT_EQ(saved["fullscreen"], true);
}

TEST_F(Window, UnknownAndPrivateOperationsAreRejected) {
    open();
    // An unknown name and names starting with an underscore get the same message, so a private
    // member cannot be told apart from a missing one.
    EXPECT_EQ(settle("api.no_such_operation()"), "rejected: opération inconnue : no_such_operation");
    EXPECT_EQ(settle("api._settings()"), "rejected: opération inconnue : _settings");
    EXPECT_EQ(settle("api._js('document.body.remove()')"), "rejected: opération inconnue : _js");
    // Adding a third argument to a call that takes two is refused by its count, before the
    // operation runs.
    EXPECT_EQ(settle("api.set_opt('ram_mb', 4096, 'extra')"), "rejected: trop d'arguments pour set_opt");
    // The refused _js call ran nothing: the page still has its body.
    EXPECT_TRUE(js("document.body !== null").toBool());
    // A failed save rejects the call; the value stays in memory.
    std::filesystem::create_directories(paths.settings_file.string() + ".tmp/blocker");
    // Only the "rejected: " prefix is compared, so the wording of the save error is left free.
    EXPECT_EQ(settle("api.set_opt('ram_mb', 1)").rfind("rejected: ", 0), 0u);
    // ApiAccess reads the Api's in-memory settings, not the file, which is how this shows what the
    // Api still holds after the failed save.
    EXPECT_EQ(ApiAccess::settings(*api)["ram_mb"], 2048);
}

TEST_F(Window, CallbackBeforeTheWindowExistsIsDropped) {
    // No window exists yet when this callback is sent. The page later holds only the second call,
    // so the first was neither queued nor replayed.
    ApiAccess::call(*api, "setStatus", "avant la fenêtre");
    open();
    ApiAccess::call(*api, "setStatus", "après la fenêtre");
    // window.received is the page's record of host callbacks, one array of name and arguments per
    // callback, as the expected JSON shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return js("window.received.length").toInt() >= 1; }, TIMEOUT_MS));
    EXPECT_EQ(js("JSON.stringify(window.received)").toString().toStdString(), R"([["setStatus","après la fenêtre"]])");
}

TEST_F(Window, CallbacksFromOneWorkerArriveInOrder) {
    open();
    // With 200 calls, the undefined callback lands at i == 100, so order is checked before and
    // after the failing call.
    constexpr int N = 200;
    std::atomic<bool> worker_done{false};
    // A plain std::thread makes every call, so each callback has to cross from a worker to the GUI
    // thread to reach the page.
    std::thread worker([&] {
        for (int i = 0; i < N; ++i) {
            // A callback the page does not define fails alone; the rest goes on.
            if (i == N / 2) ApiAccess::call(*api, "noSuchCallback", i);
            ApiAccess::call(*api, "setStatus", "n°" + std::to_string(i) + " …");
        }
        worker_done = true;
    });
    // Polling spins the event loop, which delivers the callbacks while the worker is still
    // sending. The join only comes once all N have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return js("window.received.length").toInt() >= N; }, TIMEOUT_MS));
    worker.join();
    EXPECT_TRUE(worker_done);
    QString expected;
    // For N = 3 the expected text would be "n°0 …|n°1 …|n°2 …|". The bar after each entry makes a
    // missing or swapped entry change the string.
    for (int i = 0; i < N; ++i) expected += QStringLiteral("n°%1 …|").arg(i);
    EXPECT_EQ(js("window.received.map(r => r[1] + '|').join('')").toString(), expected);
    // The refusal of noSuchCallback is polled rather than checked once, since it may be logged
    // after the page's list is already full.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threads->any_starting_with("Script non évalué"); }, TIMEOUT_MS));
}

TEST_F(Window, ParametersAndScreenshot) {
    open();
    // Title, size, minimum size and page background are fixed by the window itself, so they are
    // checked right after open().
    EXPECT_EQ(window->windowTitle(), QStringLiteral("NOVREL — Launcher"));
    EXPECT_EQ(window->size(), QSize(1200, 760));
    EXPECT_EQ(window->minimumSize(), QSize(960, 600));
    EXPECT_EQ(window->page()->backgroundColor(), QColor("#101214"));
    // The page of the executable's resources, not a file of some folder.
    EXPECT_EQ(window->url(), page_url());

    // Four host updates of different kinds; each adds one entry to window.received, hence the wait
    // for at least 4.
    ApiAccess::call(*api, "setStep", 2);
    ApiAccess::status(*api, "Téléchargement du modpack…");
    ApiAccess::emit_progress(*api, 0.42);
    ApiAccess::call(*api, "showError", "E-DL-01", "Téléchargement impossible.", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return js("window.received.length").toInt() >= 4; }, TIMEOUT_MS));
    QTest::qWait(300);  // let the compositor paint the last changes

    // Screenshots go in a folder beside the test binary's folder. mkpath(".") also succeeds when
    // the folder already exists.
    QDir dir(QCoreApplication::applicationDirPath() + "/../screenshots");
    ASSERT_TRUE(dir.mkpath("."));
    QImage shot = window->grab().toImage();
    // The save is asserted, so a path that cannot be written fails the test instead of silently
    // losing the image.
    ASSERT_TRUE(shot.save(dir.filePath("window.png")));
    // The page painted over the plain background.
    EXPECT_NE(shot.pixelColor(600, 380), shot.pixelColor(5, 5));
}

TEST_F(Window, WindowActionsFromAWorkerRunOnTheGuiThread) {
    open();
    // QtWindowControl is the window's interface for code off the GUI thread. The shared_ptr lets
    // each thread lambda hold its own copy.
    auto control = std::make_shared<QtWindowControl>(window.get());
    // Each thread is joined at once. The check still polls, because the hide is carried out on the
    // GUI thread, which only runs while qWaitFor spins the loop.
    std::thread([control] { control->hide(); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, TIMEOUT_MS));
    std::thread([control] { control->show(); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, TIMEOUT_MS));

    // The worker waits for the player's answer in the file dialog.
    auto skin = sandbox.write("skin.png", "png");
    // Answer is shared through a shared_ptr with the detached worker, so it outlives the test body
    // if the worker finishes late. done is atomic because the test polls it from another thread.
    struct Answer {
        std::atomic<bool> done{false};
        std::optional<fs::path> path;
    };
    auto answer = std::make_shared<Answer>();
    // The dialog runs its own event loop, so it is answered from a timer.
    QString title;
    QStringList filters;
    // The timer checks every 50 ms for a modal QFileDialog and stops itself as soon as it finds
    // one, so the dialog is answered only once.
    QTimer player;
    QObject::connect(&player, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        player.stop();
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        // Typed into the name field, as a player would.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        // The name field is looked up by its Qt object name. If no such child exists, the dialog
        // is accepted with nothing typed.
        if (name) name->setText(QString::fromStdString(skin.string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    player.start(50);
    // Hang guard: a dialog left open would keep its loop running forever.
    QTimer guard;
    // The guard fires once after TIMEOUT_MS and rejects whatever modal is open. The worker's call
    // then returns and the test fails instead of hanging.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* modal = QApplication::activeModalWidget()) QMetaObject::invokeMethod(modal, "reject");
    });
    guard.start(TIMEOUT_MS);
    // The worker is detached, not joined, because it blocks inside the dialog call. Joining here
    // would block the GUI thread the dialog needs to run.
    std::thread([control, answer] {
        answer->path = control->open_file_dialog("Choisir un skin", "Images PNG (*.png)");
        answer->done = true;
    }).detach();
    // The path is written before done is set, so once done reads true the path is ready to
    // compare.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done.load(); }, TIMEOUT_MS));
    EXPECT_EQ(answer->path, skin);
    // The title and filter given by the worker reach the dialog unchanged.
    EXPECT_EQ(title, "Choisir un skin");
    EXPECT_EQ(filters, QStringList{"Images PNG (*.png)"});
}

// The page against a development site: what a player sees when signing in.
class SignInWindow : public Window {
protected:
    // site is a member, so it is already built when this body runs and its origin is known.
    // Swapping the Api here, before the test calls open(), builds the window on the site-bound
    // Api.
    SignInWindow() { api = std::make_shared<Api>(paths, system_clock(), test::hosts_at(site.origin())); }
    // until polls a page expression and returns whether it became true within TIMEOUT_MS.
    bool until(const QString& condition) {
        return QTest::qWaitFor([&] { return js(condition).toBool(); }, TIMEOUT_MS);
    }
    // The development site holds one account, and its password ends with an accented letter, so
    // non-ASCII form input has to reach the site intact for sign-in to succeed.
    test::DevSite site{{"--account", "Zoe:mot de passe é"}};
};

TEST_F(SignInWindow, SignsInThroughTheFormAndShowsThePlayer) {
    open();
    ASSERT_TRUE(until("!document.getElementById('signin').hidden")) << "no sign-in screen";

    // A wrong password must show the error code E-AUTH-01 and leave the signed-in view hidden.
    submit("Zoe", "pas le bon");
    ASSERT_TRUE(until("!document.getElementById('login-error').hidden"));
    EXPECT_NE(js("document.getElementById('login-error').textContent").toString().indexOf("(E-AUTH-01)"), -1);
    // The expression compares hidden with false, so a missing element also counts as not shown.
    EXPECT_FALSE(js("document.getElementById('app').hidden === false").toBool());

    // Spaces are typed around the name, yet both the shown name and the stored username are "Zoe",
    // so the name is trimmed between the form and storage.
    submit("  Zoe ", "mot de passe é");
    ASSERT_TRUE(until("document.getElementById('app').hidden === false")) << "signed-in view not shown";
    EXPECT_EQ(js("document.getElementById('player-name').textContent").toString().toStdString(), "Zoe");
    EXPECT_TRUE(js("document.getElementById('signin').hidden").toBool());
    EXPECT_EQ(ApiAccess::settings(*api)["username"], "Zoe");
    // The signed-in view fills itself: the site's news and the skin preview.
    EXPECT_TRUE(until("document.querySelectorAll('#news .news-item').length === 2"));
    EXPECT_TRUE(until("document.getElementById('skin').src.startsWith('data:image/png;base64,')"));
}

}  // namespace
}  // namespace novrel::webapp

namespace novrel::webapp {
namespace {

// « Jouer » in the real window against the development site: installation,
// modpack, the test game started; the overlay follows to the end.
class PlayWindow : public Window {
protected:
    PlayWindow() {
        // The site reports the status port it bound. With --status-port 0 that port is only known
        // once the site runs, so it is read back before the hosts are built.
        const int port = Json::parse(site.admin("GET", "/_admin/status"))["port"].get<int>();
        api = std::make_shared<Api>(paths, system_clock(), test::site_hosts(site.origin(), port));
        // jvm_args is set through the same invoke path the page uses, before any window exists, so
        // the game is launched with that property.
        api->invoke("set_opt", {"jvm_args", "-Djava.awt.headless=true"});
    }
    // This until takes a timeout, because the install and the server's release need far more than
    // TIMEOUT_MS.
    bool until(const QString& condition, int timeout_ms = TIMEOUT_MS) {
        return QTest::qWaitFor([&] { return js(condition).toBool(); }, timeout_ms);
    }
    // Port 0 lets the system choose a free status port. The Forge version is passed to the site as
    // written.
    test::DevSite site{{"--account", "Zoe:mot de passe", "--status-port", "0", "--forge-version", "1.20.1-47.9.99"}};
};

TEST_F(PlayWindow, PlayFromTheFormToTheGameAndBack) {
    open();
    ASSERT_TRUE(until("!document.getElementById('signin').hidden"));
    submit("Zoe", "mot de passe");
    ASSERT_TRUE(until("document.getElementById('app').hidden === false"));

    js("document.getElementById('play').click(); true");
    // The overlay showing is the first sign that « Jouer » started the install.
    ASSERT_TRUE(until("document.getElementById('overlay').hidden === false"));
    // A whole installation from the site: minutes on a slow machine.
    ASSERT_TRUE(
        until("document.getElementById('status').textContent === 'Jeu lancé. Bonne chance, survivant.'", 280000))
        << js("document.getElementById('status').textContent").toString().toStdString();
    // Step 5 is the last one the overlay marks as current, and the bar must read 100 with it.
    EXPECT_TRUE(
        until("document.querySelector('#steps li.current') &&"
              " document.querySelector('#steps li.current').dataset.step === '5'"));
    EXPECT_EQ(js("document.getElementById('bar').getAttribute('aria-valuenow')").toString(), "100");
    // Once the game runs, the button is disabled and reads "En jeu", and repair is also disabled.
    EXPECT_TRUE(until("document.getElementById('play').disabled"));
    EXPECT_EQ(js("document.getElementById('play').textContent").toString(), "En jeu");
    EXPECT_TRUE(js("document.getElementById('repair').disabled").toBool()) << "the game holds its files";
    QTest::qWait(300);
    QDir dir(QCoreApplication::applicationDirPath() + "/../screenshots");
    ASSERT_TRUE(dir.mkpath("."));
    window->grab().toImage().save(dir.filePath("play.png"));

    // The server lets the player go: « Jouer » comes back.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Json::parse(site.admin("GET", "/_admin/joins"))["connected"] == 1; }, 60000));
    // The site has seen one connection from the game. Closing it ends the session from the server
    // side, and the page must go back to its idle state on its own.
    site.admin("POST", "/_admin/joins/close");
    // Up to 60 s is allowed for the page to notice that the game ended.
    ASSERT_TRUE(until("!document.getElementById('play').disabled", 60000));
    EXPECT_EQ(js("document.getElementById('play').textContent").toString(), "Jouer");
    EXPECT_FALSE(js("document.getElementById('repair').disabled").toBool());
    EXPECT_TRUE(js("document.getElementById('overlay').hidden").toBool());
    // The overlay hides again and the hero line reports the finished game.
    EXPECT_EQ(js("document.getElementById('hero-status').textContent").toString(), "Partie terminée.");
}

TEST_F(Window, CrashPanelShowsTheHostsDiagnosisAsTextAndAppliesItsRemedy) {
    open();
    // Window has no until of its own, so this test defines a local one with the same polling.
    const auto until = [&](const QString& condition) {
        return QTest::qWaitFor([&] { return js(condition).toBool(); }, TIMEOUT_MS);
    };
    // The page only shows what the host read from the game's files.
    struct Case {
        const char* tail;
        const char* title;
        const char* culprit;  // the panel's line, "" when hidden
    };
    // Each log tail is paired with the title the host's diagnosis should give it. The mod case and
    // the last case carry HTML markup that must show as plain text.
    const std::vector<Case> cases = {
        {"java.lang.OutOfMemoryError: Java heap space", "Le jeu a manqué de mémoire", ""},
        {"java.lang.UnsupportedClassVersionError: a/B has been compiled by a more recent version of the Java Runtime "
         "(class file version 65.0)",
         "Mauvaise version de Java", "En cause : Java 21"},
        {"[main/ERROR]: Failed to load mod create-1.20.1.jar <b>x</b>", "Un mod a planté au chargement",
         "En cause : create-1.20.1.jar"},
        {"GLFW error 65542: WGL: The driver does not appear to support OpenGL", "Problème de pilote graphique", ""},
        {"<img src=x onerror=alert(1)> fin", "Cause non reconnue", ""},
    };
    for (const auto& c : cases) {
        // The tail goes to the log file the diagnosis reads. diagnose_crash then gets the 1 and
        // the 4 that the crash message below also states as exit code and seconds.
        sandbox.write("data/latest_launch.log", c.tail);
        const Json diagnosis = ApiAccess::diagnose_crash(*api, 1, 4);
        // The host's diagnosis is passed to showCrash unchanged, so the page only renders what the
        // host found.
        ApiAccess::call(*api, "showCrash", "E-CRASH-01", "Le jeu a planté au démarrage (code 1 après 4 s).", c.tail,
                        diagnosis);
        // Every case has a different tail, so the tail text turning into this case's one marks
        // that this case's callback has arrived.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return js("document.getElementById('crash-tail').textContent").toString() == QString(c.tail); },
            TIMEOUT_MS));
        EXPECT_EQ(js("document.getElementById('crash-diagnosis').textContent").toString().toStdString(), c.title);
        // The advice line is compared with the diagnosis's own "advice" field instead of a fixed
        // string.
        EXPECT_EQ(js("document.getElementById('crash-advice').textContent").toString().toStdString(),
                  diagnosis["advice"].get<std::string>());
        // An empty culprit means the line is hidden; the text must be empty as well.
        EXPECT_EQ(js("document.getElementById('crash-culprit').textContent").toString().toStdString(), c.culprit);
        EXPECT_FALSE(js("document.getElementById('crash').hidden").toBool());
        // Text only: nothing of the log or of the diagnosis became an element.
        EXPECT_EQ(js("document.querySelectorAll('#crash-tail *, #crash-advice *, #crash-culprit *, #crash-matched *,"
                     " #crash-diagnosis *, #crash-action *').length")
                      .toInt(),
                  0);
        // The panel is closed after each case, so the next case opens it again from scratch.
        js("document.getElementById('crash-close').click(); true");
    }
    // The error code given to showCrash appears in the message, in parentheses.
    EXPECT_NE(js("document.getElementById('crash-message').textContent").toString().indexOf("(E-CRASH-01)"), -1);

    // An unreadable mod configuration, the player's own mod suspected too:
    // the panel names both, offers to reset the file, and does it once confirmed.
    sandbox.write("data/minecraft/config/alexsmobs.toml", std::string("\0\0\0", 3));
    // The mod's jar sits in the player's mods folder next to its unreadable config, which makes
    // the player's own mod a suspect.
    sandbox.write("data/minecraft/mods/alexsmobs-1.20.1-1.22.8.jar", "jar");
    sandbox.write("data/latest_launch.log",
                  "[main/ERROR] [ConfigFileTypeHandler/CONFIG]: Failed loading config file alexsmobs.toml of type "
                  "COMMON for modid alexsmobs\n"
                  "com.electronwill.nightconfig.core.io.ParsingException: Not enough data available\n"
                  "[main/ERROR]: Caught exception from Alex's Mobs (alexsmobs)\n");
    // This time the diagnosis comes from the multi-line log; the tail passed to showCrash is just
    // "fin".
    const Json diagnosis = ApiAccess::diagnose_crash(*api, 1, 90);
    ApiAccess::call(*api, "showCrash", "E-CRASH-02", "Le jeu s'est arrêté avec une erreur (code 1).", "fin", diagnosis);
    ASSERT_TRUE(until("!document.getElementById('crash').hidden"));
    EXPECT_EQ(js("document.getElementById('crash-diagnosis').textContent").toString(),
              "Fichier de configuration illisible");
    // The culprit line names the mod and says the player added it, not the server.
    EXPECT_EQ(js("document.getElementById('crash-culprit').textContent").toString(),
              "En cause : alexsmobs (ajouté par toi, pas par le serveur)");
    // The second match in the log is listed as another possible cause.
    EXPECT_EQ(js("document.getElementById('crash-also').textContent").toString(),
              "Autres causes possibles : Un mod a planté au chargement");
    EXPECT_EQ(js("document.getElementById('crash-action').textContent").toString(), "Réinitialiser ce fichier");
    EXPECT_FALSE(js("document.getElementById('crash-action').hidden").toBool());
    QDir dir(QCoreApplication::applicationDirPath() + "/../screenshots");
    dir.mkpath(".");
    EXPECT_TRUE(window->grab().toImage().save(dir.filePath("crash.png")));
    // The action only opens a confirmation. The file is still in place until the player confirms.
    js("document.getElementById('crash-action').click(); true");
    ASSERT_TRUE(until("!document.getElementById('crash-confirm').hidden"));
    EXPECT_NE(js("document.getElementById('crash-confirm-text').textContent").toString().indexOf("alexsmobs.toml"), -1);
    EXPECT_TRUE(fs::exists(paths.minecraft_dir / "config" / "alexsmobs.toml"));  // nothing before the confirmation
    js("document.getElementById('crash-confirm-yes').click(); true");
    // The action button hides once the reset is done, which marks the end of the reset.
    ASSERT_TRUE(until("document.getElementById('crash-action').hidden"));
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "config" / "alexsmobs.toml"));
    // The reset moves the file aside instead of deleting it: exactly one file starting with
    // "alexsmobs.toml." and ending in ".bak" must remain.
    int kept = 0;
    for (const auto& e : fs::directory_iterator(paths.minecraft_dir / "config"))
        if (e.path().filename().string().rfind("alexsmobs.toml.", 0) == 0 && e.path().extension() == ".bak") ++kept;
    EXPECT_EQ(kept, 1);
    // A toast tells the player where the file went.
    EXPECT_NE(js("document.getElementById('toast').textContent").toString().indexOf("Fichier mis de côté"), -1);
    js("document.getElementById('crash-close').click(); true");
}

}  // namespace
}  // namespace novrel::webapp

namespace novrel::webapp {
namespace {

TEST_F(Window, EverySettingHasAControlThatSavesIt) {
    open();
    // The page's control of each key of the settings file (the account's
    // name and token are not settings the player edits).
    const std::map<std::string, std::string> controls = {
        {"ram_mb", "ram"},
        {"graphics", "graphics"},
        {"max_fps", "max-fps"},
        {"fullscreen", "fullscreen"},
        {"shaders", "shaders"},
        {"keep_open", "keep-open"},
        {"res_w", "res-w"},
        {"res_h", "res-h"},
        {"jvm_args", "jvm-args"},
        {"auto_connect", "auto-connect"},
        {"shader_pack", "shader-pack"},
        {"dh_distance", "dh-distance"},
        {"render_distance", "render-distance"},
    };
    // Every default key is walked, so a new setting added without a control in the map fails here
    // under its own name.
    for (const auto& [key, value] : config::DEFAULT_SETTINGS().items()) {
        // token and username belong to the account and have no control on the page.
        if (key == "token" || key == "username") continue;
        auto it = controls.find(key);
        ASSERT_NE(it, controls.end()) << key << " has no control listed here";
        // The control listed for the key must exist in the page.
        EXPECT_TRUE(js(QStringLiteral("document.getElementById('%1') !== null").arg(QString::fromStdString(it->second)))
                        .toBool())
            << key;
    }

    // Through the controls, as a player: each change is stored (clamped where the host clamps).
    js("const set = (id, v) => { const e = document.getElementById(id); e.value = v;"
       " e.dispatchEvent(new Event('change')); };"
       " set('res-w', '100'); set('res-h', '1080'); set('jvm-args', '-XX:+UseG1GC');"
       " set('shader-pack', 'none'); set('dh-distance', '64'); set('render-distance', '12');"
       " document.getElementById('auto-connect').click(); true");
    // The file is polled because each change event leads to its own save. res_w was sent as 100
    // and must read 640. res_w and res_h are stored as numbers, while dh_distance and
    // render_distance stay strings. One click turns auto_connect to false.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto s = config::load_settings(paths.settings_file);
            return s["res_w"] == 640 && s["res_h"] == 1080 && s["jvm_args"] == "-XX:+UseG1GC" &&
                   s["shader_pack"] == "none" && s["dh_distance"] == "64" && s["render_distance"] == "12" &&
                   s["auto_connect"] == false;
        },
        TIMEOUT_MS))
        << dump_json(config::load_settings(paths.settings_file));
    // The raised width comes back into the res-w field, and the label joins width and height.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return js("document.getElementById('res-w').value").toString() == "640"; }, TIMEOUT_MS));
    EXPECT_EQ(js("document.getElementById('res-value').textContent").toString(), QStringLiteral("640 × 1080"));
}

}  // namespace
}  // namespace novrel::webapp

namespace novrel::webapp {
namespace {

// Each screen of the page audited by axe-core (pinned in tests/ui/a11y,
// installed with npm ci): no serious or critical finding.
class AuditWindow : public SignInWindow {
protected:
    // The test is skipped, not failed, when npm is missing or npm ci fails. Only a missing
    // axe.min.js after a successful install fails it.
    void SetUp() override {
        // NOVREL_SOURCE_DIR is the source tree seen from the build, where the pinned package files
        // live.
        const fs::path dir = fs::path(NOVREL_SOURCE_DIR) / "tests" / "ui" / "a11y";
        if (!run_program({"npm", "--version"}, {}, 30).started) GTEST_SKIP() << "npm is not installed";
        // npm ci gets up to 280 s and runs in the a11y folder, so node_modules is created there.
        auto r = run_program({"npm", "ci", "--no-audit", "--no-fund"}, {}, 280, dir);
        if (r.exit_code != 0) GTEST_SKIP() << "npm ci could not install axe-core: " << r.output;
        auto script = read_file(dir / "node_modules" / "axe-core" / "axe.min.js");
        ASSERT_TRUE(script) << "axe.min.js missing after npm ci";
        // The script is kept as text and injected into the page the first time audit() runs.
        axe_ = QString::fromStdString(*script);
    }
    // The serious and critical findings in what the page shows now.
    std::string audit() {
        // axe is injected only if the page does not already have it. The trailing true gives
        // runJavaScript a plain value to return.
        if (!js("typeof window.axe === 'object'").toBool()) js(axe_ + "\n;true");
        // Each finding becomes "rule id — selectors", so a screen with no serious or critical
        // finding settles to the JSON text [].
        return settle(
            "axe.run(document, {resultTypes: ['violations']}).then(r => r.violations"
            ".filter(v => v.impact === 'serious' || v.impact === 'critical')"
            ".map(v => v.id + ' — ' + v.nodes.map(n => n.target.join(' ')).join(', ')))");
    }
    QString axe_;
};

TEST_F(AuditWindow, EveryScreenPassesTheAudit) {
    open();
    ASSERT_TRUE(until("!document.getElementById('signin').hidden"));
    EXPECT_EQ(audit(), "[]") << "sign-in screen";

    submit("Zoe", "mot de passe é");
    ASSERT_TRUE(until("document.getElementById('app').hidden === false"));
    ASSERT_TRUE(until("document.querySelectorAll('#news .news-item').length === 2"));
    EXPECT_EQ(audit(), "[]") << "news";
    // Each tab is opened by its data-tab button and audited as its own screen.
    for (const char* tab : {"mods", "keys", "settings", "support"}) {
        js(QStringLiteral("document.querySelector('#tabs button[data-tab=\"%1\"]').click(); true").arg(tab));
        QTest::qWait(500);  // the panel fills itself from the host
        EXPECT_EQ(audit(), "[]") << tab;
    }

    // Host callbacks fill the overlay, and the page then shows it by hand, so axe audits it
    // without a real install.
    ApiAccess::call(*api, "setStep", 2);
    ApiAccess::emit_progress(*api, 0.5, Json{{"speed", 2500000}, {"eta", 75}, {"file", "mod.jar"}});
    ApiAccess::call(*api, "showError", "E-DL-01", "Téléchargement impossible : mod.jar", "trace");
    js("document.getElementById('overlay').hidden = false; true");
    // Three callbacks were sent: setStep, the progress and showError.
    ASSERT_TRUE(until("window.received.length >= 3"));
    EXPECT_EQ(audit(), "[]") << "progress overlay";
    js("document.getElementById('overlay').hidden = true; true");

    // showCrash is called without a diagnosis, only the tail, and the panel must still open and
    // pass the audit.
    ApiAccess::call(*api, "showCrash", "E-CRASH-01", "Le jeu a planté au démarrage (code 1 après 3 s).",
                    "java.lang.OutOfMemoryError: Java heap space");
    ASSERT_TRUE(until("!document.getElementById('crash').hidden"));
    EXPECT_EQ(audit(), "[]") << "crash panel";
}

}  // namespace
}  // namespace novrel::webapp

namespace novrel::webapp {
namespace {

// What a page (or something dropped on it) tries in order to leave the
// launcher's page; each attempt must be refused where the view decides.
TEST_F(Window, EveryWayOutOfThePageIsRefused) {
    open();
    // Each case gives an attempt, the log prefix that proves where it was refused, and whether it
    // needs a real click.
    struct Case {
        const char* attempt;
        const char* refusal;  // the log line that shows where it was refused
        bool click = false;   // the player clicks what the attempt put in the corner
    };
    // Links and windows need a real click: the engine blocks pop-ups that no player asked for.
    const QString place = QStringLiteral(
        "const place = (e) => { e.id = 'corner'; e.textContent = 'x'; Object.assign(e.style, {position: 'fixed',"
        " left: '0', top: '0', width: '200px', height: '200px', zIndex: '99999', display: 'block'});"
        " document.getElementById('corner')?.remove(); document.body.append(e); return e; };");
    // The first two cases navigate directly. The other three wait for the click: one link opening
    // in place and two that ask for a new window.
    const std::vector<Case> cases = {
        // Refused by the engine itself before the view is asked.
        {"location.href = 'file:///etc/hostname'", "Console de la page : Not allowed to load local resource"},
        {"location.href = 'https://elsewhere.example/'", "Navigation refusée"},
        {"place(document.createElement('a')).href = 'https://elsewhere.example/'", "Navigation refusée", true},
        {"const a = place(document.createElement('a')); a.href = 'https://elsewhere.example/'; a.target = '_blank'",
         "Nouvelle fenêtre refusée", true},
        {"place(document.createElement('button')).addEventListener('click',"
         " () => { window.__opened = window.open('https://elsewhere.example/'); })",
         "Nouvelle fenêtre refusée", true},
    };
    // Clicks go to the focus proxy when there is one, the widget that takes the web view's input,
    // or else to the window itself.
    QWidget* view = window->focusProxy() ? window->focusProxy() : window.get();
    int n = 0;
    for (const auto& c : cases) {
        // Counting before and after, instead of checking for any match, keeps a refusal logged by
        // an earlier case from passing this one.
        const int before = threads->count_starting_with(c.refusal);
        // Each case sets a new __stay number. A document that replaced the page would not have it.
        // The block keeps the const names of each run from clashing with those of earlier runs in
        // the same page.
        js(QStringLiteral("window.__stay = %1; { %2 %3; } true").arg(++n).arg(place, QString::fromUtf8(c.attempt)));
        if (c.click) {
            ASSERT_TRUE(js("document.getElementById('corner') !== null").toBool());
            // Point (100, 100) falls inside the 200 px corner element, so the click hits what the
            // attempt placed there.
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return threads->count_starting_with(c.refusal) > before; }, TIMEOUT_MS))
            << c.attempt;
        // Same document, same address: nothing was loaded in its place.
        EXPECT_EQ(js("window.__stay").toInt(), n) << c.attempt;
        // The window's address is still the launcher's page after every case.
        EXPECT_EQ(window->url(), page_url()) << c.attempt;
    }

    // A file dropped on the window is not taken.
    auto dropped = sandbox.write("page.html", "<p>autre page</p>");
    // The drop carries a local HTML file as a URL, the way a file manager would drag it.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    const QPoint at(600, 380);
    // The drop goes to the child widget under the point, which receives it; the enter event goes
    // to the window.
    QWidget* target = window->childAt(at) ? window->childAt(at) : window.get();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_FALSE(drop.isAccepted());
    // The window refuses drops outright, so neither event is accepted.
    EXPECT_FALSE(window->acceptDrops());

    // Still the launcher's page, still answering, and nothing was saved.
    EXPECT_EQ(settle("api.set_opt('ram_mb', '1000')"), R"({"ok":true,"value":2048})");
    EXPECT_EQ(js("window.__stay").toInt(), n);
    EXPECT_EQ(window->url(), page_url());
}

// The attack measured on an unguarded view: a local file reached the web
// channel and changed the JVM arguments. The bridge now looks at the page.
TEST_F(Window, ABridgeOnAnotherPageAnswersNothing) {
    // The foreign page loads the web channel script and calls the bridge's set_opt as soon as the
    // channel opens.
    auto page = sandbox.write("foreign.html", R"(<!DOCTYPE html>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
new QWebChannel(qt.webChannelTransport, (channel) => {
  channel.objects.bridge.call(1, "set_opt", JSON.stringify(["jvm_args", "-javaagent:evil.jar"]));
  window.sent = true;
});
</script>)");
    // A bare QWebEngineView, not LauncherWindow, carries a Bridge on the same Api. Only the
    // bridge's own check of the page stands between the call and the settings.
    QWebEngineView view;
    // The channel's parent is the page, so Qt deletes it with the view at the end of the test.
    auto* channel = new QWebChannel(view.page());
    channel->registerObject(QStringLiteral("bridge"), new Bridge(api, view.page(), channel));
    view.page()->setWebChannel(channel);
    // The page is loaded from a file: URL, which is_launcher_page does not accept.
    view.setUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return threads->any_starting_with("Appel d'une page étrangère refusé : set_opt"); }, TIMEOUT_MS));
    // The refused call wrote nothing: the settings file was never created.
    EXPECT_FALSE(fs::exists(paths.settings_file));
    // In memory, jvm_args still equals the default value.
    EXPECT_EQ(ApiAccess::settings(*api)["jvm_args"], config::DEFAULT_SETTINGS()["jvm_args"]);
    // Nor do the host's callbacks reach that page.
    QtPageSink(&view).eval("window.__host = 1");
    // The eval is refused and logged instead of run in the foreign page.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return threads->any_starting_with("Script non évalué (page étrangère)"); }, TIMEOUT_MS));
}

TEST_F(Window, ThePagePolicyAllowsOnlyItsOwnScripts) {
    open();
    const auto policy =
        js("document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content").toString().toStdString();
    // script-src 'self' alone is what keeps inline and foreign scripts out, as checked below.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    // Images may come from the page itself, from data: URLs and from the website's origin as
    // website_origin writes it.
    EXPECT_NE(policy.find("img-src 'self' data: " + website_origin(config::WEBSITE_URL()) + ";"), std::string::npos)
        << policy;
    // Inline script does not run; a script of another origin is refused by the policy, not by the network.
    EXPECT_FALSE(js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                    " document.head.append(s); window.__inline === 1")
                     .toBool());
    // The violation event reports the blocked URL, so the promise resolves only if the policy
    // refused the script; a network failure would not fire this event.
    EXPECT_EQ(settle("new Promise((resolve) => {"
                     " document.addEventListener('securitypolicyviolation', (e) => resolve(e.blockedURI));"
                     " const s = document.createElement('script'); s.src = 'https://elsewhere.example/x.js';"
                     " document.head.append(s); })"),
              R"("https://elsewhere.example/x.js")");
}

TEST(PageScheme, OnlyTheLaunchersOwnAddressesAreItsPage) {
    // Only the novrel scheme with host app and no user part counts. The same path under file, qrc,
    // https, data, about or another host does not.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"novrel://app/index.html", true},    {"novrel://app/img/logo.png", true},
        {"novrel://other/index.html", false}, {"novrel://user@app/index.html", false},
        {"file:///index.html", false},        {"qrc:///qtwebchannel/qwebchannel.js", false},
        {"https://app/index.html", false},    {"about:blank", false},
        {"data:text/html,x", false},
    };
    for (const auto& [url, ours] : cases) EXPECT_EQ(is_launcher_page(QUrl(url)), ours) << url;
    // The address page_url() builds is itself one of the launcher's pages.
    EXPECT_TRUE(is_launcher_page(page_url()));
}

TEST(PageScheme, TheWebsiteOriginIsWrittenOnlyWhenItIsOne) {
    // Path, query and trailing slash are dropped and the host is lowercased. A non-http scheme, a
    // host containing a quote, or an empty input gives an empty string.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"https://novrel.example", "https://novrel.example"},
        {"https://novrel.example/", "https://novrel.example"},
        {"http://127.0.0.1:43210", "http://127.0.0.1:43210"},
        {"https://Novrel.Example/news?x=1", "https://novrel.example"},
        {"javascript:alert(1)", ""},
        {"https://a.example\" onload=\"x", ""},
        {"file:///etc", ""},
        {"", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(website_origin(url), origin) << url;
}

TEST(WebEngine, OnlyTestAndDemoBuildsKeepTheDebuggingDoor) {
    // Debugging can be asked for in three places: a remote-debugging address, the chromium flags
    // and the command-line arguments.
    const EngineInputs given{
        "127.0.0.1:9222",
        "--disable-gpu --remote-debugging-port=9223 --disable-web-security",
        {"novrel-launcher", "--remote-debugging-port=9224", "--webEngineArgs", "--auto-open-devtools-for-tabs"}};
    // In a build that allows it, the inputs are returned unchanged.
    EXPECT_EQ(engine_inputs(given, true), given);
    // Otherwise the address is dropped, the debugging and web-security flags are stripped with
    // --disable-gpu kept, and only the program name remains of the arguments.
    const EngineInputs release = engine_inputs(given, false);
    EXPECT_EQ(release.remote_debugging, std::nullopt);
    EXPECT_EQ(release.chromium_flags, "--disable-gpu");
    EXPECT_EQ(release.args, std::vector<std::string>{"novrel-launcher"});
    // When no flag is left, chromium_flags becomes nullopt, not an empty string; --no-sandbox is
    // dropped as well.
    EXPECT_EQ(engine_inputs({std::nullopt, "--no-sandbox --remote-debugging-pipe", {"novrel-launcher"}}, false),
              (EngineInputs{std::nullopt, std::nullopt, {"novrel-launcher"}}));
    // The build under test is a test build.
    EXPECT_TRUE(DEVTOOLS_ALLOWED);
}

// The launcher's update offer after sign-in; this build is a development
// one, so « Mettre à jour » is refused with the website's advice.
class UpdateWindow : public SignInWindow {};

TEST_F(UpdateWindow, BannerShowsTheOfferAndADevelopmentBuildIsRefused) {
    // The offer is registered on the site before open(), so the check that runs after sign-in
    // already sees it.
    site.admin("POST", "/_admin/launcher_version",
               nlohmann::json{{"os", updater::_os_cle()},
                              {"answer",
                               {{"version", "9.1.0"},
                                {"url", "https://127.0.0.1:1/novrel.exe"},
                                {"sha256", std::string(64, 'a')},
                                {"notes", "<b>Corrections</b> et nouveautés"}}}}
                   .dump());
    open();
    ASSERT_TRUE(until("!document.getElementById('signin').hidden"));
    submit("Zoe", "mot de passe é");
    ASSERT_TRUE(until("document.getElementById('update-banner').hidden === false")) << "no update banner";
    EXPECT_EQ(js("document.getElementById('update-version').textContent").toString().toStdString(), "9.1.0");
    // The notes are text: the site's markup shows as written, never as HTML.
    EXPECT_EQ(js("document.getElementById('update-notes').textContent").toString().toStdString(),
              "<b>Corrections</b> et nouveautés");
    // The notes element has no child elements, so the markup in the notes was not parsed.
    EXPECT_EQ(js("document.getElementById('update-notes').children.length").toInt(), 0);

    // Applying the update in this development build must fail with the website's advice.
    js("document.getElementById('update-apply').click(); true");
    ASSERT_TRUE(until("document.getElementById('update-error').hidden === false"));
    EXPECT_EQ(js("document.getElementById('update-error').textContent").toString().toStdString(),
              "Pas un exe empaqueté : mets à jour depuis le site.");
    // The refused update leaves the Api not busy, so other actions stay open to the player.
    EXPECT_FALSE(ApiAccess::busy(*api));
    QTest::qWait(300);  // let the compositor paint the last changes
    QDir dir(QCoreApplication::applicationDirPath() + "/../screenshots");
    ASSERT_TRUE(dir.mkpath("."));
    EXPECT_TRUE(window->grab().toImage().save(dir.filePath("update.png")));
}

// A launcher the package manager installed is offered the package's page, and
// the click opens it instead of swapping anything.
TEST_F(UpdateWindow, PackageInstallOffersThePackage) {
    site.admin(
        "POST", "/_admin/launcher_version",
        nlohmann::json{
            {"os", "linux"},
            {"answer",
             {{"version", "9.1.0"}, {"url", "https://127.0.0.1:1/novrel-launcher"}, {"sha256", std::string(64, 'a')}}}}
            .dump());
    // The LauncherSelf describes a packaged launcher installed from a package for linux, pointed
    // at the development site.
    updater::LauncherSelf self;
    self.os_key = "linux";
    self.packaged = true;
    self.from_package = true;
    self.website_url = site.origin();
    self.api_url = site.api();
    ApiAccess::set_self(*api, self);
    auto opened = std::make_shared<std::vector<std::string>>();
    // The opener records each URL instead of opening a browser, and returns true as if the opening
    // worked.
    api->set_browser_opener([opened](const std::string& url) {
        opened->push_back(url);
        return true;
    });
    open();
    ASSERT_TRUE(until("!document.getElementById('signin').hidden"));
    submit("Zoe", "mot de passe é");
    ASSERT_TRUE(until("document.getElementById('update-banner').hidden === false")) << "no update banner";
    // For a package install the button offers the package, not the update.
    EXPECT_EQ(js("document.getElementById('update-apply').textContent").toString().toStdString(),
              "Télécharger le paquet");
    js("document.getElementById('update-apply').click(); true");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened->empty(); }, TIMEOUT_MS));
    // Exactly one URL is opened: the site's download page for the linux key.
    EXPECT_EQ(*opened, std::vector<std::string>{site.origin() + "/download/linux"});
    // No error is shown and the Api is not left busy, so nothing was swapped.
    EXPECT_TRUE(js("document.getElementById('update-error').hidden").toBool());
    EXPECT_FALSE(ApiAccess::busy(*api));
}

}  // namespace
}  // namespace novrel::webapp
