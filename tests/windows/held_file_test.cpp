// A file another program holds open without sharing its deletion, as an
// antivirus does with a file just written: the atomic writer waits for it
// briefly, and when it is held for good fails whole with a French message
// naming the file, the old bytes intact and no temporary left.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/disk.h"
#include "common/files.h"
#include "common/path_text.h"
#include "win_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class HeldFile : public wintest::SandboxTest {
protected:
    size_t entries() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
        return n;
    }
    fs::path folder;
    fs::path target;
    void SetUp() override {
        wintest::SandboxTest::SetUp();
        folder = root / L"Hélène" / L"config";
        target = folder / L"réglages.json";
        wintest::write_all(target, "ancien");
    }
};

TEST_F(HeldFile, HeldForAMomentTheWriteWaitsAndLands) {
    HANDLE h = wintest::hold_without_delete_sharing(target);
    std::thread release([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::CloseHandle(h);
    });
    EXPECT_NO_THROW(write_file_atomic(target, "nouveau"));
    release.join();
    EXPECT_EQ(wintest::read_all(target), "nouveau");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(HeldFile, HeldForGoodNothingIsHalfReplaced) {
    HANDLE h = wintest::hold_without_delete_sharing(target);
    try {
        write_file_atomic(target, "nouveau");
        ADD_FAILURE() << "written over a held file";
    } catch (const fs::filesystem_error& e) {
        const auto problem = disk_failure(e, root);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->code, "E-DISK-03");
        // Held, not refused: the file is named and the game suspected.
        EXPECT_EQ(problem->message, "Le fichier " + path_text(target) +
                                        " est utilisé par un autre programme (le jeu est-il encore ouvert ?). Ferme "
                                        "le jeu puis recommence.");
    }
    ::CloseHandle(h);
    EXPECT_EQ(wintest::read_all(target), "ancien");
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace novrel
