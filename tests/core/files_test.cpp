#include <gtest/gtest.h>

#include "common/files.h"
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

}  // namespace novrel
