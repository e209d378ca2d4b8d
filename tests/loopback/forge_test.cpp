// The loader installed from the development site with the installed Java
// runtime, its refusals, and the tiny game started with the built command.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "gameinstall/errors.h"
#include "gameinstall/loader.h"
#include "installer/command.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "log/log.h"
#include "net/http.h"
#include "platform/process.h"
#include "support/sandbox.h"
#include "support/suite_guard.h"

#ifndef NOVREL_DEVSITE_LOADER_DIR
#error "the development loader's folder is needed"
#endif

namespace novrel::installer {
namespace {

// Each version gets its own behaviour from the development site: GOOD installs, BAD_OUTPUT's
// processor writes a wrong output, and TAMPERED's installer does not match its published digest.
const std::string GOOD = "1.20.1-47.9.99";
const std::string BAD_OUTPUT = "1.20.1-47.9.98";
const std::string TAMPERED = "1.20.1-47.9.97";
// The game token, which must never show in the process arguments, the launcher log or the game's
// output.
const std::string TOKEN = "sas-Secret-7f3a9c";

// Reads the expected SHA-256 of a version's installer jar from the development loader's folder.
std::string installer_sha256(const std::string& version) {
    return *read_file(fs::path(NOVREL_DEVSITE_LOADER_DIR) / ("forge-" + version + "-installer.jar.sha256"));
}

// The development site as a child process for the whole suite.
class Site {
public:
    // Starts the site on a free port, then polls its output every 50 ms, at most 600 times (about
    // 30 s), for a first line "listening on <origin>"; 13 is the length of that prefix.
    explicit Site(const fs::path& dir) {
        const fs::path out = dir / "devsite.out";
        proc_ = start_process({NOVREL_DEVSITE_BIN, "--port", "0", "--data", (dir / "site").string()}, dir, out);
        for (int i = 0; i < 600 && origin_.empty(); ++i) {
            auto text = read_file(out).value_or("");
            if (auto nl = text.find('\n'); nl != std::string::npos && text.rfind("listening on ", 0) == 0)
                origin_ = text.substr(13, nl - 13);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The constructor throws when the line never came, so the suite setup fails instead of
        // using an empty origin.
        if (origin_.empty()) throw std::runtime_error("development site did not start");
    }
    // Kill, then wait, so the child is reaped and does not outlive the suite.
    ~Site() {
        proc_->kill();
        proc_->wait();
    }
    const std::string& origin() const { return origin_; }

private:
    std::unique_ptr<ChildProcess> proc_;
    std::string origin_;
};

// Every argv that Setup::run was asked to execute, in order; tests compare the count before and
// after a step to tell whether a processor ran.
struct Runs {
    std::mutex m;
    std::vector<std::vector<std::string>> argv;
    size_t count() {
        std::lock_guard lk(m);
        return argv.size();
    }
};

// Lines of the launcher log, to prove the token never reaches it.
class Capture : public log::Handler {
public:
    // Takes every level, and keeps the trace alongside the message, so the token cannot hide in
    // either one.
    Capture() : Handler(log::Level::Debug) {}
    void emit(const log::Record& r) override {
        std::lock_guard lk(m);
        lines.push_back(r.message + " " + r.trace);
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// The sandbox, the site, the run log and the one full install are shared by every test in the
// suite.
class Forge : public ::testing::Test {
protected:
    static inline test::Sandbox* box = nullptr;
    static inline test::SuiteGuard guard;
    static inline Site* site = nullptr;
    static inline Runs* runs = nullptr;

    // The site start and the install run under guard.run; SetUp calls guard.check, so each test
    // sees whether that shared setup failed.
    static void SetUpTestSuite() {
        box = new test::Sandbox();
        runs = new Runs();
        guard.run([] {
            site = new Site(box->root());
            // One full install shared by the suite: the game, the runtime and the loader.
            install_game(setup(), nullptr, nullptr, GOOD);
        });
    }
    // The site goes before the sandbox, because its data folder lives inside the sandbox root.
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
        delete runs;
        delete box;
    }
    void SetUp() override { guard.check(); }

    // A fresh Setup on every call, pointing all vendor URLs at the site, with its own net::Session
    // for fetching.
    static installer::Setup setup() {
        installer::Setup s;
        s.minecraft_dir = box->path("data/minecraft");
        s.token_dir = box->path("data");
        const std::string v = site->origin() + "/vendor";
        s.hosts.version_manifest_url = v + "/mc/game/version_manifest_v2.json";
        s.hosts.java_runtime_index_url = v + "/v1/products/java-runtime/all.json";
        s.hosts.assets_url = v + "/assets";
        s.hosts.libraries_url = v + "/libraries";
        s.forge_maven_url = v + "/maven";
        s.fetch = _fetcher(std::make_shared<net::Session>());
        // Records the argv under the mutex before running it, so the count also includes runs that
        // fail; a program that does not start throws with its error text.
        s.run = [](const std::vector<std::string>& argv, const fs::path& cwd) {
            {
                std::lock_guard lk(runs->m);
                runs->argv.push_back(argv);
            }
            RunResult r = run_program(argv, {}, 120, cwd);
            if (!r.started) throw std::runtime_error(r.error);
            return gameinstall::RunOutput{r.exit_code, r.output};
        };
        // TAMPERED is given GOOD's digest, so its installer can never match.
        s.installer_sha256 = {{GOOD, installer_sha256(GOOD)}, {TAMPERED, installer_sha256(GOOD)}};
        s.server_ip = "127.0.0.1";
        s.server_port = 25565;
        return s;
    }
    static fs::path mc(const std::string& rel) { return box->path("data/minecraft/" + rel); }
    static fs::path patched(const std::string& version) {
        return mc("libraries/net/minecraftforge/forge/" + version + "/forge-" + version + "-client.jar");
    }
};

TEST_F(Forge, InstalledWithTheRuntimeProcessorsRunAndVerified) {
    const auto s = setup();
    EXPECT_TRUE(is_installed(s, GOOD));
    const std::string id = "1.20.1-forge-47.9.99";
    EXPECT_TRUE(fs::is_regular_file(mc("versions/" + id + "/" + id + ".json")));
    EXPECT_EQ(file_digest_hex(DigestKind::Sha1, mc("versions/" + id + "/" + id + ".jar")),
              file_digest_hex(DigestKind::Sha1, mc("versions/1.20.1/1.20.1.jar")));
    EXPECT_EQ(read_file(patched(GOOD)), "novrel devloader client data\nside=client\n");
    // The embedded universal jar came from the installer (the site does not serve it).
    EXPECT_TRUE(fs::is_regular_file(
        mc("libraries/net/minecraftforge/forge/1.20.1-47.9.99/forge-1.20.1-47.9.99-universal.jar")));

    // The one client processor ran with the installed runtime and its manifest's main class.
    ASSERT_EQ(runs->count(), 1u);
    // The processor ran with the Java runtime the install put in place, taken from the gamma
    // runtime folder.
    const auto& argv = runs->argv[0];
    EXPECT_EQ(fs::path(argv[0]), *java_runtime(s));
    EXPECT_NE(argv[0].find("runtime/java-runtime-gamma"), std::string::npos);
    EXPECT_EQ(argv[3], "novrel.devloader.processor.Main");
    // No ".loader-" working entry is left in the game folder after the install.
    for (const auto& e : fs::directory_iterator(mc("")))
        EXPECT_NE(e.path().filename().string().rfind(".loader-", 0), 0u);
}

TEST_F(Forge, VerifyChecksEverythingAndRerunsAProcessorWhoseOutputIsWrong) {
    const auto s = setup();
    std::vector<std::string> statuses;
    // The fifth argument asks for verification of what is already installed.
    const size_t before = runs->count();
    install_game(
        s, [&](const std::string& l) { statuses.push_back(l); }, nullptr, GOOD, true);
    // Every output is still right, so no processor runs again.
    EXPECT_EQ(runs->count(), before);  // outputs right: nothing to run again
    auto said = [&](const std::string& line) {
        return std::find(statuses.begin(), statuses.end(), line) != statuses.end();
    };
    EXPECT_EQ(statuses.front(), "Préparation de l'installation…");
    EXPECT_TRUE(said("Vérification de Minecraft 1.20.1…"));
    EXPECT_TRUE(said("Vérification de Forge " + GOOD + "…"));
    // The runtime in place is checked file by file, not installed again.
    EXPECT_TRUE(said("Vérification du runtime Java…"));
    EXPECT_FALSE(said("Installation du runtime Java…"));

    // A damaged output makes verification run the processor once more, which restores the expected
    // content.
    write_file_atomic(patched(GOOD), "damaged");
    statuses.clear();
    install_game(
        s, [&](const std::string& l) { statuses.push_back(l); }, nullptr, GOOD, true);
    EXPECT_EQ(runs->count(), before + 1);
    EXPECT_EQ(read_file(patched(GOOD)), "novrel devloader client data\nside=client\n");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Préparation de Forge…"), statuses.end());
}

TEST_F(Forge, InstallerNotMatchingItsDigestIsRefusedBeforeAnyJavaRuns) {
    struct Case {
        std::string version;
        std::map<std::string, std::string> sha256;
    };
    // The first case fails against the published checksum, the second against the known SHA-256,
    // and neither may start Java.
    const std::vector<Case> cases = {
        {TAMPERED, {}},                          // differs from its published ".sha1"
        {GOOD, {{GOOD, std::string(64, '0')}}},  // matches ".sha1", not the known SHA-256
    };
    for (const auto& c : cases) {
        auto s = setup();
        s.installer_sha256 = c.sha256;
        const std::string id = forge_version_id(c.version);
        // GOOD is already installed by the suite; removing its version JSON lets the case check
        // that the refused attempt does not write it back.
        if (c.version == GOOD) fs::remove(mc("versions/" + id + "/" + id + ".json"));
        const size_t before = runs->count();
        try {
            install_game(s, nullptr, nullptr, c.version);
            ADD_FAILURE() << c.version << " was installed";
        } catch (const InstallError& e) {
            EXPECT_EQ(e.code(), "E-INST-01");
            EXPECT_EQ(e.message(), "Installation du jeu impossible : fichier corrompu");
        }
        EXPECT_EQ(runs->count(), before) << c.version;
        EXPECT_FALSE(fs::exists(mc("versions/" + id + "/" + id + ".json")));
        EXPECT_FALSE(is_installed(s, c.version));
        // The full install is restored, so the tests that follow still find GOOD in place.
        if (c.version == GOOD) install_game(setup(), nullptr, nullptr, GOOD);  // put it back
    }
}

TEST_F(Forge, ProcessorOutputWithTheWrongSha1FailsTheInstall) {
    const auto s = setup();
    try {
        install_game(s, nullptr, nullptr, BAD_OUTPUT);
        FAIL() << "installed";
    } catch (const InstallError& e) {
        EXPECT_EQ(e.code(), "E-INST-01");
        EXPECT_EQ(e.message(), "Installation du jeu impossible : fichier corrompu");
    }
    // The wrong output has to be removed, not left in the libraries.
    EXPECT_FALSE(fs::exists(patched(BAD_OUTPUT)));  // the bad output is not left behind
    EXPECT_FALSE(is_installed(s, BAD_OUTPUT));
    // A version the site does not publish fails with the same code; the rethrow lets EXPECT_THROW
    // also check the exception type.
    EXPECT_THROW(
        {
            try {
                install_game(s, nullptr, nullptr, "1.20.1-47.9.50");  // not published
            } catch (const InstallError& e) {
                EXPECT_EQ(e.code(), "E-INST-01");
                throw;
            }
        },
        InstallError);
}

TEST_F(Forge, TheBuiltCommandStartsTheGameWhichSeesTheTokenThatNoOneElseCan) {
    auto capture = std::make_shared<Capture>();
    log::add_handler(capture);
    const auto s = setup();
    // The development game reads these JVM properties; the exit status 7 is checked when the
    // process ends.
    const Json settings = {{"jvm_args", "-Ddevloader.delay_ms=1500 -Ddevloader.exit=7"}, {"res_w", 1024}};
    // The token arrives only through the provider, and the command hands it to the game through
    // the file at token_file.
    auto cmd = std::make_unique<GameCommand>(build_command(
        s, Player{"Alice", "0f4e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"}, [] { return TOKEN; }, config::Settings(settings),
        GOOD));
    const fs::path token_file = cmd->token_file->path();
    // Logs the command the way the launcher does, so the capture can show that the token is absent
    // from it.
    log::Logger("novrel.ui").debug("Commande : %s", command_for_log(cmd->words));

    const fs::path out = box->path("data/latest_launch.log");
    auto game = start_process(cmd->words, s.minecraft_dir, out);
    std::string cmdline;
    // Reads the game's /proc cmdline at most 20 times, 20 ms apart, while it runs, to check the
    // arguments the kernel sees.
    for (int i = 0; i < 20 && cmdline.empty(); ++i) {
        cmdline = read_file("/proc/" + std::to_string(game->pid()) + "/cmdline").value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(cmdline.find("novrel.devloader.game.Main"), std::string::npos);
    EXPECT_EQ(cmdline.find(TOKEN), std::string::npos);
    EXPECT_EQ(game->wait(), 7);
    // Destroying the command after the game ends must delete the token file.
    cmd.reset();  // the watcher lets go when the game ends
    EXPECT_FALSE(fs::exists(token_file));
    log::remove_handler(capture);

    const std::string output = read_file(out).value_or("");
    // The game reports only the SHA-256 of the token it read, which proves it saw the token
    // without printing it.
    EXPECT_NE(output.find("sas sha256 " + sha256_hex(TOKEN)), std::string::npos) << output;
    // The JVM property shows up masked in the game's output.
    EXPECT_NE(output.find("jvm -Dnovrel.sas=***"), std::string::npos) << output;
    EXPECT_NE(output.find("arg --quickPlayMultiplayer\narg 127.0.0.1:25565\n"), std::string::npos) << output;
    EXPECT_NE(output.find("arg --width\narg 1024\n"), std::string::npos) << output;
    EXPECT_NE(output.find("arg --launchTarget\narg devclient\n"), std::string::npos) << output;
    EXPECT_NE(output.find("cwd " + s.minecraft_dir.string()), std::string::npos) << output;
    EXPECT_EQ(output.find(TOKEN), std::string::npos);
    bool logged = false;
    // No captured log line may contain the token, and at least one of them must be the logged
    // command.
    for (const auto& line : capture->lines) {
        EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
        logged = logged || line.find("Commande : ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace novrel::installer
