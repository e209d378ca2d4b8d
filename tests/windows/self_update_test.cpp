// The self-update on Windows: the swap with a real running executable
// (renamed to NAME.old.exe while it runs, the new NAME.exe started, and
// NAME.old.exe removed by that next start), and the release downloaded from
// the development site over HTTPS through Schannel, checked, then swapped in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/digest.h"
#include "common/path_text.h"
#include "platform/process.h"
#include "site_admin.h"
#include "updater/self_update.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class SelfUpdate : public wintest::SandboxTest {};

TEST_F(SelfUpdate, RunningExeSwappedAndOldOneRemovedAtNextStart) {
    const fs::path dir = root / L"Hélène Martin" / L"NOVREL Launcher";
    fs::create_directories(dir);
    const fs::path exe = dir / "novrel-launcher.exe";
    // swap_app is the version-1 build; swap_app_v2 goes in as NAME.exe.new, the name
    // swap_running_exe looks for beside the running file.
    fs::copy_file(wintest::program("swap_app"), exe);
    fs::copy_file(wintest::program("swap_app_v2"), dir / "novrel-launcher.exe.new");
    // An accent and a space in the journal's name make it pass through path_text and both command
    // lines unchanged.
    const fs::path journal = dir / L"journal é.txt";

    // Version 1 logs its start, finds no old file, swaps, starts version 2 detached and exits;
    // version 2 then removes novrel-launcher.old.exe once the ending process lets it go.
    RunResult r = run_program({path_text(exe), "--swap", "--journal", path_text(journal)}, {}, 60.0);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);

    // The new program runs detached: wait for its line, with a hang guard.
    const std::string expected =
        "v1 start novrel-launcher.exe\nv1 old-removed\nv1 swapped\n"
        "v2 start novrel-launcher.exe\nv2 old-removed\n";
    // Polls every 100 ms for at most 600 rounds, about 60 s, stopping as soon as the detached
    // version 2 has written its two lines.
    for (int i = 0; i < 600 && wintest::read_all(journal) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(wintest::read_all(journal), expected);
    // Gone because version 2's start removed it; the .new file is gone because the rename moved it
    // onto the executable's name.
    EXPECT_FALSE(fs::exists(dir / "novrel-launcher.old.exe"));
    EXPECT_FALSE(fs::exists(dir / "novrel-launcher.exe.new"));
    // The executable's path now holds version 2's bytes.
    EXPECT_EQ(wintest::read_all(exe), wintest::read_all(wintest::program("swap_app_v2")));
}

class SelfUpdateDownload : public wintest::SandboxTest {};

TEST_F(SelfUpdateDownload, ReleaseFetchedOverHttpsCheckedThenSwappedIn) {
    const std::string origin = wintest::site_origin();
    // An https origin makes the download take the TLS path; a plain http one stops the test here.
    ASSERT_EQ(origin.rfind("https://", 0), 0u) << "run through wine-run --with-tls-devsite";
    auto release = [](const Json& spec) { return wintest::site_admin("POST", "/_admin/launcher_file", spec); };
    // Each admin call answers with the file's url and sha256; the zip's answer also maps each
    // member name to its digest, read in the archive case.
    const Json exe = release({{"name", "maj.exe"}, {"kind", "exe"}, {"size", 1000000}});
    const Json zip = release({{"name", "maj.zip"},
                              {"kind", "zip"},
                              {"members",
                               {{{"name", "LISEZMOI.txt"}, {"kind", "text"}, {"size", 300}},
                                {{"name", "bin/NOVREL.EXE"}, {"kind", "exe"}, {"size", 1100000}}}}});
    const std::string before = "MZ ancien launcher";
    struct Case {
        const char* what;
        Json file;
        std::string sha256;     // announced
        std::string installed;  // digest of the new executable; empty: refused
        std::string error;
    };
    // The wrong-digest case announces 64 hex characters that do not match, so the download is
    // refused before any swap.
    const std::vector<Case> cases{
        {"program", exe, exe["sha256"], exe["sha256"], ""},
        {"archive holding the program", zip, zip["sha256"], zip["members"]["bin/NOVREL.EXE"], ""},
        {"wrong digest", exe, std::string(64, 'a'), "",
         "Empreinte SHA-256 différente : téléchargement corrompu. (E-UPD-02)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = root / L"Hélène Martin" / L"NOVREL";
        // Each case starts from an emptied folder, so the count at the end sees only what that
        // case left.
        fs::remove_all(dir);
        wintest::write_all(dir / L"NOVREL.exe", before);
        std::vector<std::vector<std::string>> started;
        updater::LauncherSelf self;
        self.os_key = "windows";
        self.packaged = true;
        self.executable = dir / L"NOVREL.exe";
        self.temp_dir = root / L"temp é";
        fs::create_directories(self.temp_dir);
        self.website_url = origin;
        self.api_url = origin + "/api";
        // Records the command line instead of starting a process; a success must ask exactly once,
        // with only the executable's path.
        self.start = [&](const std::vector<std::string>& argv, const fs::path&) {
            started.push_back(argv);
            return true;
        };
        const Json info = {{"version", "9.0.0"}, {"url", c.file["url"]}, {"sha256", c.sha256}, {"notes", ""}};
        const Json result = updater::apply_launcher_update(
            info, [](const std::string&) {}, self);
        if (c.error.empty()) {
            ASSERT_EQ(result, (Json{{"ok", true}}));
            EXPECT_EQ(sha256_hex(wintest::read_all(self.executable)), c.installed);
            EXPECT_EQ(wintest::read_all(updater::old_exe_path(self.executable)), before);
            EXPECT_EQ(started, std::vector<std::vector<std::string>>{{path_text(self.executable)}});
        } else {
            EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}}));
            EXPECT_EQ(wintest::read_all(self.executable), before);
            EXPECT_TRUE(started.empty());
        }
        // Success leaves NOVREL.exe and the moved-aside old executable, 2 entries; a refusal
        // leaves NOVREL.exe alone, 1; temp_dir lies outside dir and is not counted.
        size_t beside = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++beside;
        EXPECT_EQ(beside, c.error.empty() ? 2u : 1u) << "a download or temporary left behind";
    }
}

}  // namespace
}  // namespace novrel
