#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/fsync.h"
#include "support/sandbox.h"

namespace novrel {

using FilesTest = test::SandboxTest;

TEST_F(FilesTest, ReadFileGivesBytesOrNothing) {
    sandbox.write("a.bin", std::string("x\0y", 3));
    EXPECT_EQ(read_file(sandbox.path("a.bin")), std::string("x\0y", 3));
    EXPECT_EQ(read_file(sandbox.path("missing")), std::nullopt);
    fs::create_directories(sandbox.path("folder"));
    EXPECT_EQ(read_file(sandbox.path("folder")), std::nullopt);
}

TEST_F(FilesTest, FailedAtomicWriteKeepsTargetAndLeavesNoTemporary) {
    auto target = sandbox.write("cfg.txt", "old");
    write_file_atomic(target, "new");
    EXPECT_EQ(sandbox.read("cfg.txt"), "new");

    // The rename cannot replace a folder: the write fails as a whole.
    fs::create_directories(sandbox.path("dir/inner"));
    EXPECT_THROW(write_file_atomic(sandbox.path("dir"), "data"), std::system_error);
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(sandbox.root())) ++entries;
    EXPECT_EQ(entries, 2u);  // cfg.txt and dir, no temporary file
    EXPECT_EQ(sandbox.read("cfg.txt"), "new");
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// A private file is narrowed before its first byte, even when a killed
// writer left it readable by everyone.
TEST_F(FilesTest, PrivateFilesAreTheOwnersFromTheFirstByte) {
    const fs::path left = sandbox.write("settings.json.tmp", "old");
    ::chmod(left.c_str(), 0644);
    write_and_sync(left, "new", FileAccess::Private);
    EXPECT_EQ(mode_of(left), 0600u);
    EXPECT_EQ(sandbox.read("settings.json.tmp"), "new");

    write_file_atomic(sandbox.path("settings.json"), "{}", sandbox.path("settings.json.tmp"), FileAccess::Private);
    EXPECT_EQ(mode_of(sandbox.path("settings.json")), 0600u);

    const fs::path log = sandbox.write("launcher.log", "line\n");
    ::chmod(log.c_str(), 0644);
    std::fclose(open_unbuffered(log, "ab", FileAccess::Private));
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(sandbox.read("launcher.log"), "line\n");
    std::fclose(open_unbuffered(sandbox.path("new.log"), "ab", FileAccess::Private));
    EXPECT_EQ(mode_of(sandbox.path("new.log")), 0600u);
}

// Only what a writer of another process left between its write and its
// rename goes; this process's own may be in flight.
TEST_F(FilesTest, StaleTemporariesOfOtherProcessesAreRemoved) {
    const std::string mine = "." + std::to_string(current_pid()) + ".3.tmp";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"options.txt.999999999.0.tmp", true},
        {"config/mod/x.toml.12.7.tmp", true},
        {"hash_cache.json" + mine, false},
        {"options.txt", false},
        {"notes.tmp", false},
        {"a.b.tmp", false},
        {"x.12.tmp", false},
        {"x.12a.3.tmp", false},
        {"settings.json.tmp", false},
    };
    for (const auto& [name, gone] : cases) sandbox.write(name, "x");
    EXPECT_EQ(remove_stale_temporaries(sandbox.root()), 1);  // the nested one is left
    EXPECT_EQ(remove_stale_temporaries(sandbox.root(), true), 1);
    for (const auto& [name, gone] : cases) EXPECT_EQ(fs::exists(sandbox.path(name)), !gone) << name;
}

}  // namespace novrel
