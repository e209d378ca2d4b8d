// Play, repair and shaders through the bridge against the development site:
// the game, its runtime and the development loader installed from the
// site's mirror, the modpack synced, the test game started with the installed
// runtime; it joins the site's game server and presents its one-use token.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "installer/command.h"
#include "installer/installer.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/play_page.h"
#include "support/sandbox.h"
#include "updater/manifest.h"

namespace novrel::webapp {
namespace {

using test::PageEvent;

// Drives the launcher's bridge Api end to end against a development site process: play from an
// empty folder, crash and normal exit, repair after deliberate damage, start failures and a shader
// pack that fails to download. The PlayLoopback fixture starts the site and derives the hosts,
// sandboxed paths, a recording page and an Api wired to that page. Each test invokes an operation
// through run and reads the page events it collected, ending with the operation's done event.
// Results are checked through the site's admin endpoints (joins, issued and redeemed tokens) and
// through local files such as digests of installed files and leftover token files.
const std::string PLAYER = "Zoe";
const std::string PASSWORD = "mot de passe";
// The development loader; the site's manifest announces it.
const std::string LOADER = "1.20.1-47.9.99";
// No window for the test game, whatever the machine has.
const std::string HEADLESS = "-Djava.awt.headless=true";

using test::eventually;

// Fixture shared by the play, repair and shader tests; every test gets its own site, sandbox and
// Api.
class PlayLoopback : public test::SandboxTest {
protected:
    PlayLoopback() {
        // Events from every operation land in page. jvm_args is set here, so each test's game runs
        // headless unless a test sets it again.
        api.set_window(page.sink(), page.window());
        set({"jvm_args", HEADLESS});
    }

    // The site is started with --status-port 0, so the status port it bound is only known
    // afterwards, by asking its admin endpoint.
    static int status_port(const test::DevSite& s) {
        return Json::parse(s.admin("GET", "/_admin/status"))["port"].get<int>();
    }
    // ASSERT inside a void helper only returns from the helper, so a failed option change still
    // lets the calling test go on.
    void set(const Json& key_value) { ASSERT_EQ(api.invoke("set_opt", key_value)["ok"], true) << key_value; }
    void sign_in() { ASSERT_EQ(api.invoke("login", {PLAYER, PASSWORD})["ok"], true); }
    Json joins() const { return Json::parse(site.admin("GET", "/_admin/joins")); }
    Json tokens() const { return Json::parse(site.admin("GET", "/_admin/game-tokens")); }
    // Built from the same data folder, game folder and hosts as the Api, so installer checks look
    // at the installation the Api made.
    installer::Setup setup() const { return installer::default_setup(paths.data_dir, paths.minecraft_dir, hosts); }

    // The tests read the done event's arguments from the last collected event.
    std::vector<PageEvent> run(const char* op, const char* done) { return test::run_to_end(api, page, op, done); }
    // A first repair on the empty folder installs everything, without a game.
    void install() {
        auto events = run("repair", "repairDone");
        ASSERT_EQ(events.back().args[0]["ok"], true) << dump_json(events.back().args);
    }
    // An unreadable or missing game log reads as empty, so polling callers just see no match yet.
    std::string game_log() const { return read_file(paths.game_log_file).value_or(""); }
    // rfind with position 0 is a prefix test: any file in data_dir whose name starts with
    // jeton-jeu- counts as a token file left behind.
    bool token_files_left() const {
        for (const auto& e : fs::directory_iterator(paths.data_dir))
            if (e.path().filename().string().rfind("jeton-jeu-", 0) == 0) return true;
        return false;
    }

    // Fields are built in declaration order: the site first, then hosts from its origin and status
    // port, then paths under the sandbox, and api last from paths and hosts. Reordering these
    // members would hand unbuilt values to their users.
    test::DevSite site{{"--account", PLAYER + ":" + PASSWORD, "--status-port", "0", "--forge-version", LOADER}};
    config::Hosts hosts = test::site_hosts(site.origin(), status_port(site));
    config::Paths paths = config::Paths::under(sandbox.path("NOVREL"));
    test::PlayPage page;
    test::LogCapture log;
    Api api{paths, system_clock(), hosts};
};

// Steps 1 to 5 in order; the bar never goes back and stays in each step's range.
void expect_orderly_progress(const std::vector<PageEvent>& events) {
    // Indexed by step number, with index 0 covering progress before the first setStep. A fraction
    // at step k must lie in [lo[k], hi[k]]; for example, step 2 allows 0.35 to 0.95. The 1e-9
    // slack absorbs floating rounding at the bounds.
    const double lo[] = {0, 0.0, 0.35, 0.95, 0.98, 1.0};
    const double hi[] = {0, 0.35, 0.95, 0.98, 1.0, 1.0};
    int step = 0;
    double last = 0;
    for (const auto& e : events) {
        if (e.name == "setStep") {
            // Each setStep must be exactly one more than the one before, so a skipped or repeated
            // step fails.
            const int next = e.args[0].get<int>();
            EXPECT_EQ(next, step + 1) << "steps out of order";
            step = next;
        } else if (e.name == "setProgress") {
            const double f = e.args[0].get<double>();
            // Compared with the last fraction across step changes too, so a new step may not
            // restart the bar lower.
            EXPECT_GE(f, last) << "the bar went back at step " << step;
            EXPECT_GE(f, lo[step] - 1e-9) << "step " << step;
            EXPECT_LE(f, hi[step] + 1e-9) << "step " << step;
            last = f;
        }
    }
    // The run must end at step 5 with the bar exactly full.
    EXPECT_EQ(step, 5);
    EXPECT_EQ(last, 1.0);
}

// Signs in, then plays on an empty folder. The whole installation must run, and the game must
// start on the installed runtime, join the site's server and redeem the single token issued. The
// token must appear nowhere readable, and the game must end with code 0 once the server releases
// the player.
TEST_F(PlayLoopback, FromAnEmptyFolderTheGameIsInstalledStartedAndJoinsWithItsToken) {
    sign_in();
    const auto events = run("play", "playDone");
    ASSERT_EQ(events.back().name, "playDone");
    ASSERT_EQ(events.back().args, Json::array({true})) << log.text();
    EXPECT_TRUE(page.named("showError").empty());
    EXPECT_EQ(events[0].name, "setStep");
    // The first status shown is the site contact, before any install status.
    EXPECT_EQ(events[1].args, Json::array({"Contact du site…"}));
    expect_orderly_progress(events);
    std::vector<std::string> statuses;
    for (const auto& e : events)
        if (e.name == "setStatus") statuses.push_back(e.args[0]);
    // Starting from an empty folder, the already-installed status must never appear.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Jeu déjà installé."), 0);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Installation de Forge " + LOADER + "…"), statuses.end());
    EXPECT_EQ(statuses.back(), "Jeu lancé. Bonne chance, survivant.");

    // Installed from the site: game, runtime, loader; the modpack and the game's settings files.
    const auto s = setup();
    EXPECT_TRUE(installer::is_installed(s, LOADER));
    const auto java = installer::java_runtime(s);
    ASSERT_TRUE(java);
    // Each mod listed in the site's manifest must be on disk with exactly the manifest's SHA-1.
    const Json manifest = updater::fetch_manifest(site.api()).json;
    for (const auto& mod : manifest["mods"])
        EXPECT_EQ(file_digest_hex(DigestKind::Sha1, paths.mods_dir / mod["name"].get<std::string>()), mod["sha1"]);
    EXPECT_TRUE(fs::is_regular_file(paths.minecraft_dir / "config" / "oculus.properties"));
    EXPECT_TRUE(fs::is_regular_file(paths.minecraft_dir / "CustomSkinLoader" / "CustomSkinLoader.json"));

    // The header and the report name the Forge version the manifest chose,
    // installed; so does a launcher started later while the site is down.
    const Json state = api.invoke("get_state", nullptr);
    EXPECT_EQ(state["forge_short"], "47.9.99");
    EXPECT_EQ(state["installed"], true);
    const std::string target = "Forge cible : " + LOADER + " — installé : True";
    EXPECT_NE(api.invoke("build_report", nullptr).get<std::string>().find(target), std::string::npos);
    {
        // This Api points at port 1 on localhost, where nothing answers. Its state and report must
        // still name the installed loader, so these answers cannot come from the site.
        Api offline(paths, system_clock(), test::hosts_at("http://127.0.0.1:1"));
        const Json later = offline.invoke("get_state", nullptr);
        EXPECT_EQ(later["forge_short"], "47.9.99");
        EXPECT_EQ(later["installed"], true);
        EXPECT_NE(offline.invoke("build_report", nullptr).get<std::string>().find(target), std::string::npos);
    }

    // The test game runs on the installed runtime; its token is nowhere to be read.
    auto game = ApiAccess::proc(api);
    ASSERT_TRUE(game);
    // /proc/<pid>/cmdline separates arguments with NUL bytes. The text before the first NUL is the
    // program, which must be the installed runtime.
    const std::string cmdline = read_file("/proc/" + std::to_string(game->pid()) + "/cmdline").value_or("");
    EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), java->string());
    // Polls until the game logs that its token was accepted; joins and tokens are only checked
    // after that.
    ASSERT_TRUE(eventually([&] { return game_log().find("jeton accepté") != std::string::npos; })) << game_log();
    EXPECT_EQ(joins()["joined"], Json::array({PLAYER}));
    const Json t = tokens();
    ASSERT_EQ(t["issued"].size(), 1u);
    const std::string token = t["issued"][0]["jeton"];
    ASSERT_EQ(t["redeemed"].size(), 1u);
    EXPECT_EQ(t["redeemed"][0]["username"], PLAYER);
    EXPECT_EQ(t["redeemed"][0]["jeton"], token);
    EXPECT_TRUE(token_files_left());  // the game still holds its argument file
    // Token secrecy: the redeemed token may not appear in the game's command line, its log or the
    // launcher's report.
    EXPECT_EQ(cmdline.find(token), std::string::npos);
    EXPECT_EQ(game_log().find(token), std::string::npos);
    EXPECT_EQ(api.invoke("build_report", nullptr).get<std::string>().find(token), std::string::npos);
    EXPECT_NE(game_log().find("connecté à 127.0.0.1:" + std::to_string(hosts.server_port) + " en tant que " + PLAYER),
              std::string::npos);

    // The server lets the player go: the game ends normally.
    EXPECT_TRUE(page.named("gameExited").empty());
    // Closing joins makes the site's server let the player go. The game then has to exit by
    // itself, and gameExited must carry code 0 as the page's last event.
    site.admin("POST", "/_admin/joins/close");
    ASSERT_TRUE(page.wait_for("gameExited"));
    EXPECT_EQ(page.named("gameExited")[0].args, Json::array({0}));
    EXPECT_EQ(page.events().back().name, "gameExited");
    // Once the game has exited, its token argument file must be gone as well.
    EXPECT_FALSE(token_files_left());
    EXPECT_EQ(log.text().find(token), std::string::npos);
    EXPECT_NE(log.text().find("Commande : "), std::string::npos);
}

// With keep_open off, play hides the window. The development loader is made to exit with code 1
// after 2 s, which must show the window again and raise showCrash with E-CRASH-01, the elapsed
// seconds and the game log's last 30 lines. A second play without those flags must skip the
// installation, and a normal end must destroy the window without gameExited.
TEST_F(PlayLoopback, ACrashShowsTheHiddenWindowAgainANormalEndClosesIt) {
    sign_in();
    set({"keep_open", false});
    set({"jvm_args", HEADLESS + " -Ddevloader.exit=1 -Ddevloader.delay_ms=2000"});
    auto events = run("play", "playDone");
    ASSERT_EQ(events.back().args, Json::array({true})) << log.text();
    // The window is hidden just before playDone, that is, while the game is still starting.
    EXPECT_EQ(events[events.size() - 2].name, "window.hide");
    ASSERT_TRUE(page.wait_for("showCrash"));
    events = page.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].name, "window.show");
    const Json crash = events.back().args;
    EXPECT_EQ(crash[0], "E-CRASH-01");
    std::smatch m;
    const std::string message = crash[1];
    // The captured group is the whole number of seconds shown in the crash message; it is checked
    // against the 2 s the game waited.
    ASSERT_TRUE(std::regex_match(message, m, std::regex(R"(Le jeu a planté au démarrage \(code 1 après (\d+) s\)\.)")))
        << message;
    EXPECT_GE(std::stoi(m[1]), 2);  // the game itself waited 2 s
    // The third crash argument must equal the last 30 lines of the game log, byte for byte.
    EXPECT_EQ(crash[2], log::tail(paths.game_log_file, 30));
    EXPECT_NE(crash[2].get<std::string>().find("sas sha256 "), std::string::npos);
    EXPECT_NE(api.invoke("build_report", nullptr).get<std::string>().find("E-CRASH-01"), std::string::npos);

    // Installed now: the second Play skips the installation, in the expected order.
    set({"jvm_args", HEADLESS});
    events = run("play", "playDone");
    ASSERT_EQ(events.back().args, Json::array({true})) << log.text();
    // Renders an event as its name followed by its arguments as JSON, e.g. setStep[1], so events
    // compare with plain strings.
    auto at = [&](size_t i) { return events[i].name + dump_json(events[i].args); };
    ASSERT_GE(events.size(), 8u);
    EXPECT_EQ(at(0), "setStep[1]");
    EXPECT_EQ(at(1), "setStatus[\"Contact du site…\"]");
    // setProgress carries a second argument, an empty object in each of these events.
    EXPECT_EQ(at(2), "setProgress[0.0,{}]");
    EXPECT_EQ(at(3), "setStatus[\"Jeu déjà installé.\"]");
    EXPECT_EQ(at(4), "setProgress[0.35,{}]");
    EXPECT_EQ(at(5), "setStep[2]");
    const std::vector<std::string> tail_expected = {
        "setStep[3]",
        "setProgress[0.95,{}]",
        "setStatus[\"Application des réglages…\"]",
        "setProgress[0.98,{}]",
        "setStep[4]",
        "setProgress[0.98,{}]",
        "setStatus[\"Lancement du jeu…\"]",
        "setProgress[1.0,{}]",
        "setStep[5]",
        "setStatus[\"Jeu lancé. Bonne chance, survivant.\"]",
        "window.hide[]",
        "playDone[true]",
    };
    // Six head events are checked from the front and twelve tail events from the back. At least 18
    // events are therefore needed for the two ranges not to overlap.
    ASSERT_GE(events.size(), 6 + tail_expected.size());
    for (size_t i = 0; i < tail_expected.size(); ++i)
        EXPECT_EQ(at(events.size() - tail_expected.size() + i), tail_expected[i]);
    expect_orderly_progress(events);

    // Waits until the site counts one connection before closing joins. With keep_open off, a
    // normal end must destroy the window and send no gameExited.
    ASSERT_TRUE(eventually([&] { return joins()["connected"] == 1; }));
    site.admin("POST", "/_admin/joins/close");
    ASSERT_TRUE(page.wait_for("window.destroy"));
    EXPECT_TRUE(page.named("gameExited").empty());
}

// After a full install, damages five things: one library jar, one asset object, one bit of a mod,
// the runtime's executable (removed) and the runtime's largest file (cut in half). Repair must
// restore each to its recorded SHA-1 and make the runtime executable again. A second repair, with
// the loader's host failing, must download nothing and count those five as intact.
TEST_F(PlayLoopback, RepairRestoresWhatWasDamagedAndNeedsNoLoaderHostWhenIntact) {
    install();
    const auto s = setup();
    const fs::path java = *installer::java_runtime(s);
    fs::path library, asset;
    // Directory iteration order is unspecified, so which matching jar is damaged can differ
    // between runs. Jars whose path contains the excluded name are never picked.
    for (const auto& e : fs::recursive_directory_iterator(paths.minecraft_dir / "libraries"))
        if (library.empty() && e.path().extension() == ".jar" &&
            e.path().string().find("minecraftforge") == std::string::npos)
            library = e.path();
    for (const auto& e : fs::recursive_directory_iterator(paths.minecraft_dir / "assets" / "objects"))
        if (asset.empty() && e.is_regular_file()) asset = e.path();
    ASSERT_FALSE(library.empty());
    ASSERT_FALSE(asset.empty());
    const auto library_sha1 = file_digest_hex(DigestKind::Sha1, library);
    const auto asset_sha1 = file_digest_hex(DigestKind::Sha1, asset);
    const fs::path mod = paths.mods_dir / "novrel-core-1.4.2.jar";
    const auto mod_sha1 = file_digest_hex(DigestKind::Sha1, mod);
    const auto java_sha1 = file_digest_hex(DigestKind::Sha1, java);
    // The runtime's largest file, cut in half: the runtime is still "found".
    fs::path largest;
    // Walks the tree two parent levels above the runtime executable. Symlinks are skipped, so the
    // file cut is a real file of that tree.
    for (const auto& e : fs::recursive_directory_iterator(java.parent_path().parent_path()))
        if (e.is_regular_file() && !e.is_symlink() && (largest.empty() || e.file_size() > fs::file_size(largest)))
            largest = e.path();
    const auto largest_sha1 = file_digest_hex(DigestKind::Sha1, largest);

    // Replaced in place with a few bytes, so the library's size and digest both change.
    write_file_atomic(library, "abîmé");
    fs::remove(asset);
    {
        // Same size, other bytes: only a fresh digest notices.
        std::string bytes = *read_file(mod);
        bytes[bytes.size() / 2] ^= 0x01;
        write_file_atomic(mod, bytes);
    }
    // The runtime executable itself is removed; java_runtime was read before, so its path is still
    // known.
    fs::remove(java);
    fs::resize_file(largest, fs::file_size(largest) / 2);

    auto events = run("repair", "repairDone");
    const Json done = events.back().args[0];
    ASSERT_EQ(done["ok"], true) << log.text();
    EXPECT_EQ(file_digest_hex(DigestKind::Sha1, library), library_sha1);
    EXPECT_EQ(file_digest_hex(DigestKind::Sha1, asset), asset_sha1);
    EXPECT_EQ(file_digest_hex(DigestKind::Sha1, mod), mod_sha1);
    EXPECT_EQ(file_digest_hex(DigestKind::Sha1, java), java_sha1);
    EXPECT_EQ(file_digest_hex(DigestKind::Sha1, largest), largest_sha1);
    // A restored runtime must also carry execute permission for this process, not just the right
    // bytes.
    EXPECT_EQ(::access(java.c_str(), X_OK), 0);
    // The library, the asset, the mod, java and the runtime's cut file.
    EXPECT_EQ(done["downloaded"], 5);
    EXPECT_EQ(done["deleted"], 0);
    EXPECT_GT(done["verified"].get<int>(), 3000);  // the game's, Java's and Forge's files count too
    const std::string verified = "Installation vérifiée : " + std::to_string(done["verified"].get<int>()) +
                                 " fichiers intacts, 5 réparés, 0 retirés.";
    // The summary status sits just before repairDone; its intact count comes from
    // done["verified"], with 5 repaired and 0 removed.
    EXPECT_EQ(events[events.size() - 2].args, Json::array({verified}));
    EXPECT_EQ(events[events.size() - 3].args, Json::array({5}));
    for (const char* key : {"bytes", "shaders", "shaders_failed"}) EXPECT_TRUE(done.contains(key)) << key;

    // The loader's host is down: an intact installation is still verified.
    site.add_fault({{"path", "/vendor/maven/*"}, {"statuses", std::vector<int>(200, 503)}});
    events = run("repair", "repairDone");
    EXPECT_EQ(events.back().args[0]["ok"], true) << log.text();
    EXPECT_EQ(events.back().args[0]["downloaded"], 0);
    // The five files repaired before now count as intact, so the intact count rises by exactly 5;
    // for example, 3200 verified before becomes 3205.
    EXPECT_EQ(events[events.size() - 2].args,
              Json::array({"Installation vérifiée : " + std::to_string(done["verified"].get<int>() + 5) +
                           " fichiers intacts, 0 réparés, 0 retirés."}));
}

// Each case damages the installation, plays, then undoes the damage. Play must fail with the
// listed code and message, preceded by setStep[0] and followed by playDone false. No process may
// start, no token file may stay behind, and the single-operation flag must be free again.
TEST_F(PlayLoopback, AProgramThatCannotStartAndAGameLogThatCannotBeWritten) {
    install();
    sign_in();
    const fs::path java = *installer::java_runtime(setup());
    struct Case {
        const char* what;
        std::function<void()> damage, undo;
        std::string code, message;
    };
    // The EACCES text comes from strerror, so the expected message matches the platform's wording.
    // Replacing the game log with a folder makes opening it as a file fail.
    const std::vector<Case> cases = {
        {"java not executable", [&] { ::chmod(java.c_str(), 0644); }, [&] { ::chmod(java.c_str(), 0755); }, "E-JAVA-02",
         std::string("Impossible de démarrer Java : ") + std::strerror(EACCES)},
        {"game log is a folder",
         [&] {
             // remove works here because the log is a plain file; undo needs remove_all for the
             // folder put in its place.
             fs::remove(paths.game_log_file);
             fs::create_directories(paths.game_log_file / "x");
         },
         [&] { fs::remove_all(paths.game_log_file); }, "E-GEN-01", "Erreur inattendue : erreur de fichier"},
    };
    for (const auto& c : cases) {
        c.damage();
        const auto events = run("play", "playDone");
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.back().args, Json::array({false})) << c.what;
        // The step indicator is reset to 0 before the error is shown.
        EXPECT_EQ(events[events.size() - 3].name + dump_json(events[events.size() - 3].args), "setStep[0]") << c.what;
        const Json shown = events[events.size() - 2].args;
        EXPECT_EQ(events[events.size() - 2].name, "showError") << c.what;
        EXPECT_EQ(shown[0], c.code) << c.what;
        EXPECT_EQ(shown[1], c.message) << c.what;
        EXPECT_FALSE(ApiAccess::proc(api)) << c.what << ": a process was started";
        EXPECT_FALSE(token_files_left()) << c.what;
        // try_claim succeeding shows the failed play released the flag. release hands it back so
        // the next case can play.
        EXPECT_TRUE(ApiAccess::try_claim(api)) << c.what << ": still busy";
        ApiAccess::release(api);
        c.undo();
    }
}

// Turns shaders on, then makes one pack's file answer 404. enable_shaders must report failure,
// name only that pack, count the one other pack as downloaded and keep it on disk.
TEST_F(PlayLoopback, AShaderPackThatFailsIsNamed) {
    set({"shaders", true});
    const std::string failing = "MakeUp-UltraFast-9.1c.zip";
    // Twenty 404 answers on that one file's path; the other pack's path has no fault.
    site.add_fault({{"path", "/modpack/files/shaderpacks/" + failing}, {"statuses", std::vector<int>(20, 404)}});
    const auto events = run("enable_shaders", "shadersDone");
    const Json done = events.back().args[0];
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["failed"], Json::array({failing}));
    EXPECT_EQ(done["downloaded"], 1);
    EXPECT_TRUE(fs::is_regular_file(paths.minecraft_dir / "shaderpacks" / "ComplementaryReimagined_r5.4.zip"));
    EXPECT_EQ(events[events.size() - 2].args,
              Json::array({"Shaders : téléchargement incomplet, nouvel essai au prochain lancement."}));
    // This operation reports only through status text and its done event: no steps and no progress
    // bar.
    for (const auto& e : events) EXPECT_TRUE(e.name == "setStatus" || e.name == "shadersDone") << e.name;
}

}  // namespace
}  // namespace novrel::webapp
