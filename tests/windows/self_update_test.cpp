// The self-update swap on Windows with a real running executable: renamed to
// NAME.old.exe while it runs, the new NAME.exe started, and NAME.old.exe
// removed by that next start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/path_text.h"
#include "platform/process.h"
#include "win_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class SelfUpdate : public wintest::SandboxTest {};

TEST_F(SelfUpdate, RunningExeSwappedAndOldOneRemovedAtNextStart) {
    const fs::path dir = root / L"Hélène Martin" / L"NOVREL Launcher";
    fs::create_directories(dir);
    const fs::path exe = dir / "novrel-launcher.exe";
    fs::copy_file(wintest::program("swap_app"), exe);
    fs::copy_file(wintest::program("swap_app_v2"), dir / "novrel-launcher.exe.new");
    const fs::path journal = dir / L"journal é.txt";

    RunResult r = run_program({path_text(exe), "--swap", "--journal", path_text(journal)}, {}, 60.0);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);

    // The new program runs detached: wait for its line, with a hang guard.
    const std::string expected =
        "v1 start novrel-launcher.exe\nv1 old-removed\nv1 swapped\n"
        "v2 start novrel-launcher.exe\nv2 old-removed\n";
    for (int i = 0; i < 600 && wintest::read_all(journal) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(wintest::read_all(journal), expected);
    EXPECT_FALSE(fs::exists(dir / "novrel-launcher.old.exe"));
    EXPECT_FALSE(fs::exists(dir / "novrel-launcher.exe.new"));
    EXPECT_EQ(wintest::read_all(exe), wintest::read_all(wintest::program("swap_app_v2")));
}

}  // namespace
}  // namespace novrel
