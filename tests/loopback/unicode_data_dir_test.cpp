// The game installed and started from data folders whose names hold accents,
// spaces and characters of one to four UTF-8 bytes, as a player's account
// name may: every file lands under the folder, every path word handed to a
// program names a real file, and a started game finds its folder, classes
// and token file.
//
// Java 17 itself cannot load classes from a class path that holds a
// character outside the Basic Multilingual Plane (its file URLs fail to
// decode: "Error decoding percent encoded characters"), so in such a folder
// the loader's processor and the game cannot run whatever the launcher
// passes. There, when Java refuses, the test checks everything up to the
// moment Java starts.
#include <gtest/gtest.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/digest.h"
#include "common/files.h"
#include "common/path_text.h"
#include "gameinstall/install.h"
#include "installer/command.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "net/http.h"
#include "platform/process.h"
#include "support/devsite.h"
#include "support/sandbox.h"

#ifndef NOVREL_DEVSITE_LOADER_DIR
#error "the development loader's folder is needed"
#endif

namespace novrel::installer {
namespace {

const std::string LOADER = "1.20.1-47.9.99";
const std::string LOADER_ID = "1.20.1-forge-47.9.99";
const std::string TOKEN = "sas-Unicode-41c2";

struct Folder {
    std::string label;
    std::string name;
    bool java_may_refuse;
};

// Test names show the label rather than the bytes of the record.
void PrintTo(const Folder& folder, std::ostream* out) { *out << folder.label; }

const Folder OUTSIDE_BMP{"OutsideTheBmp", "Hélène \xF0\x9D\x84\x9E", true};  // U+1D11E: a surrogate pair in UTF-16
const Folder INSIDE_BMP{"AccentsSpacesAndEuro", "Hélène Zoë €", false};

// What the installer of one folder ran and fetched.
struct Record {
    std::mutex m;
    size_t runs = 0;
    std::string last_output;
    std::vector<std::string> bad_paths;  // path words of a run that name nothing of the folder
    std::vector<fs::path> fetched;
    std::optional<std::string> install_error;
};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

class UnicodeDataDir : public ::testing::TestWithParam<Folder> {
protected:
    static inline test::Sandbox* box = nullptr;
    static inline test::DevSite* site = nullptr;
    static inline std::map<std::string, std::unique_ptr<Record>>* records = nullptr;

    static void TearDownTestSuite() {
        delete records;
        delete site;
        delete box;
        records = nullptr;
        site = nullptr;
        box = nullptr;
    }

    // One install per folder, made by the first test that needs it; a failure
    // here fails that test (a suite set-up failure would only skip them).
    void SetUp() override {
        if (!box) {
            // Java decodes file names with the locale's character set; without
            // a UTF-8 locale (a bare CI shell) it could not open these folders.
            std::setlocale(LC_CTYPE, "");
            if (std::string(nl_langinfo(CODESET)) != "UTF-8") ::setenv("LC_ALL", "C.UTF-8", 1);
            box = new test::Sandbox();
            site = new test::DevSite();
            records = new std::map<std::string, std::unique_ptr<Record>>();
        }
        if (records->count(GetParam().name)) return;
        (*records)[GetParam().name] = std::make_unique<Record>();
        try {
            install_game(setup(), nullptr, nullptr, LOADER);
        } catch (const InstallError& e) {
            record().install_error = e.what();
        }
    }

    static fs::path data_dir() { return box->root() / path_from_text(GetParam().name) / ".novrel-launcher"; }
    static fs::path mc() { return data_dir() / "minecraft"; }
    static Record& record() { return *records->at(GetParam().name); }

    static installer::Setup setup() {
        installer::Setup s;
        s.minecraft_dir = mc();
        s.token_dir = data_dir();
        const std::string v = site->origin() + "/vendor";
        s.hosts.version_manifest_url = v + "/mc/game/version_manifest_v2.json";
        s.hosts.java_runtime_index_url = v + "/v1/products/java-runtime/all.json";
        s.hosts.assets_url = v + "/assets";
        s.hosts.libraries_url = v + "/libraries";
        s.forge_maven_url = v + "/maven";
        Record* rec = &record();
        auto fetch = _fetcher(std::make_shared<net::Session>());
        s.fetch = [fetch, rec](const gameinstall::FetchRequest& r) {
            {
                std::lock_guard lk(rec->m);
                rec->fetched.push_back(r.destination);
            }
            fetch(r);
        };
        const std::string folder = path_text(data_dir()) + "/";
        s.run = [rec, folder](const std::vector<std::string>& argv, const fs::path& cwd) {
            RunResult r = run_program(argv, {}, 120, cwd);
            if (!r.started) throw std::runtime_error(r.error);
            // Checked while the installer's working folder still exists; the
            // output is the processor's to make, and it checks its digest.
            std::vector<std::string> paths = split(argv.at(2), ':');
            paths.push_back(argv.at(0));
            for (size_t i = 3; i < argv.size(); ++i)
                if (argv[i].rfind('/', 0) == 0 && argv[i - 1] != "--output") paths.push_back(argv[i]);
            std::lock_guard lk(rec->m);
            ++rec->runs;
            rec->last_output = r.output;
            for (const auto& p : paths)
                if (p.rfind(folder, 0) != 0 || !fs::exists(path_from_text(p))) rec->bad_paths.push_back(p);
            return gameinstall::RunOutput{r.exit_code, r.output};
        };
        s.installer_sha256 = {
            {LOADER, *read_file(fs::path(NOVREL_DEVSITE_LOADER_DIR) / ("forge-" + LOADER + "-installer.jar.sha256"))}};
        s.server_ip = "127.0.0.1";
        s.server_port = 25565;
        return s;
    }

    // Text that names a file or folder inside the data folder that exists.
    static void expect_ours(const std::string& text, const std::string& what) {
        EXPECT_EQ(text.rfind(path_text(data_dir()) + "/", 0), 0u) << what << ": " << text;
        EXPECT_TRUE(fs::exists(path_from_text(text))) << what << ": " << text;
    }

    // Whether the loader's processor ran; where it may not, only for Java's own refusal.
    static bool java_ran() {
        std::lock_guard lk(record().m);
        if (!record().install_error) return true;
        EXPECT_TRUE(GetParam().java_may_refuse) << *record().install_error;
        EXPECT_EQ(record().install_error, "Installation du jeu impossible : préparation de Forge échouée (E-INST-01)");
        EXPECT_NE(record().last_output.find("Error decoding percent encoded characters"), std::string::npos)
            << record().last_output;
        return false;
    }

    static std::vector<fs::path> take_fetched() {
        std::lock_guard lk(record().m);
        return std::exchange(record().fetched, {});
    }
};

TEST_P(UnicodeDataDir, EveryFileOfTheInstallIsInPlaceAndRight) {
    const auto s = setup();
    // Nothing landed beside the folder under a mangled name.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(box->root())) top.push_back(path_text(e.path().filename()));
    EXPECT_NE(std::find(top.begin(), top.end(), GetParam().name), top.end());
    for (const auto& name : top) EXPECT_TRUE(name == OUTSIDE_BMP.name || name == INSIDE_BMP.name) << name;

    const auto java = java_runtime(s);
    ASSERT_TRUE(java);
    expect_ours(path_text(*java), "java");

    // The processor was started once, with the runtime's Java, and its class
    // path and path arguments name files of the folder.
    const bool ran = java_ran();
    {
        std::lock_guard lk(record().m);
        EXPECT_EQ(record().runs, 1u);
        EXPECT_EQ(record().bad_paths, std::vector<std::string>{});
    }

    // Checking again the SHA-1 of every file against the metadata: when all
    // are right, only the vendor's version list and runtime index (always
    // fresh) are fetched, and the loader's installer, whose processors'
    // outputs are checked again.
    take_fetched();
    gameinstall::Context ctx;
    ctx.game_dir = mc();
    ctx.fetch = s.fetch;
    ctx.hosts = s.hosts;
    ctx.env = s.env;
    gameinstall::install_version("1.20.1", ctx);
    if (ran) {
        ASSERT_TRUE(is_installed(s, LOADER));
        EXPECT_EQ(read_file(mc() / "libraries/net/minecraftforge/forge" / LOADER / ("forge-" + LOADER + "-client.jar")),
                  "novrel devloader client data\nside=client\n");
        EXPECT_EQ(file_digest_hex(DigestKind::Sha1, mc() / "versions" / LOADER_ID / (LOADER_ID + ".jar")),
                  file_digest_hex(DigestKind::Sha1, mc() / "versions/1.20.1/1.20.1.jar"));
        install_game(s, nullptr, nullptr, LOADER, true);  // the loader's files too, and its processor's output
        std::lock_guard lk(record().m);
        EXPECT_EQ(record().runs, 1u);
    }
    for (const auto& f : take_fetched()) {
        const std::string name = path_text(f.filename());
        const bool installer = path_text(f.parent_path().filename()).rfind(".loader-", 0) == 0 &&
                               (name == "installer.jar" || name == "installer.jar.sha1");
        EXPECT_TRUE(name == "version_manifest_v2.json" || name == "java-runtime-index.json" || installer)
            << path_text(f);
    }
}

TEST_P(UnicodeDataDir, EveryPathWordOfTheCommandNamesARealFile) {
    const auto s = setup();
    // Where Java could not run the loader's processor, the loader is not
    // installed: the game's own version gives the command.
    const bool ran = java_ran();
    const std::string id = ran ? LOADER_ID : "1.20.1";
    auto cmd = std::make_unique<GameCommand>(build_command(
        s, Player{"Hélène", "0f4e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"}, [] { return TOKEN; },
        // With no server to join, the test game waits to be closed: it leaves at once.
        config::Settings(Json{{"jvm_args", "-Ddevloader.exit=0"}}), LOADER, id));
    const auto& words = cmd->words;
    ASSERT_TRUE(cmd->token_file);
    EXPECT_EQ(words[0], path_text(*java_runtime(s)));
    expect_ours(words[0], "java");

    // Every word that holds the folder's name is one of these forms, and names what exists.
    const std::vector<std::string> properties = {
        "-Djava.library.path=",       "-Djna.tmpdir=",       "-Dorg.lwjgl.system.SharedLibraryExtractPath=",
        "-Dio.netty.native.workdir=", "-DlibraryDirectory=", "-Dlog4j.configurationFile="};
    std::set<std::string> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const std::string& before = words[i - 1];
        if (before == "-cp" || before == "-p") {
            for (const auto& jar : split(w, ':')) expect_ours(jar, before);
            seen.insert(before);
        } else if (before == "--gameDir" || before == "--assetsDir") {
            expect_ours(w, before);
            seen.insert(before);
        } else if (w.rfind('@', 0) == 0) {
            EXPECT_EQ(w, "@" + path_text(cmd->token_file->path()));
            expect_ours(w.substr(1), "token file");
            seen.insert("@");
        } else if (auto p = std::find_if(properties.begin(), properties.end(),
                                         [&](const std::string& p) { return w.rfind(p, 0) == 0; });
                   p != properties.end()) {
            expect_ours(w.substr(p->size()), *p);
            seen.insert(*p);
        } else {
            EXPECT_EQ(w.find(GetParam().name), std::string::npos) << "path word not checked: " << w;
        }
    }
    for (const char* form : {"-cp", "--gameDir", "--assetsDir", "@", "-Djava.library.path="})
        EXPECT_TRUE(seen.count(form)) << form << " missing from " << command_for_log(words);
    const auto game_dir = std::find(words.begin(), words.end(), "--gameDir");
    ASSERT_NE(game_dir, words.end());
    EXPECT_EQ(*(game_dir + 1), path_text(mc()));
    if (!ran) return;

    // The game reads its class path, its working folder and its token file
    // through these names.
    const fs::path out = data_dir() / "latest_launch.log";
    auto game = start_process(words, mc(), out);
    EXPECT_EQ(game->wait(), 0);
    const std::string output = read_file(out).value_or("");
    EXPECT_NE(output.find("cwd " + path_text(mc()) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("arg --gameDir\narg " + path_text(mc()) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("arg --username\narg Hélène\n"), std::string::npos) << output;
    EXPECT_NE(output.find("sas sha256 " + sha256_hex(TOKEN)), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Folders, UnicodeDataDir, ::testing::Values(OUTSIDE_BMP, INSIDE_BMP),
                         [](const ::testing::TestParamInfo<Folder>& info) { return info.param.label; });

}  // namespace
}  // namespace novrel::installer
