#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"

namespace novrel {

TEST(RunProgram, OutputInputExitAndTimeLimit) {
    auto r = run_program({"sh", "-c", "cat; echo err >&2; exit 3"}, "entrée");
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output,
              "entrée"
              "err\n");

    r = run_program({"sleep", "30"}, {}, 0.3);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);

    r = run_program({"no-such-program-novrel"});
    EXPECT_FALSE(r.started);
}

TEST(RunProgram, EndsWithTheProgramNotWithItsLeftoverChild) {
    // The background sleep keeps the output pipe open after the shell exits,
    // as xclip's selection server does.
    auto start = std::chrono::steady_clock::now();
    auto r = run_program({"sh", "-c", "sleep 20 & echo done"}, {}, 10.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // hang guard
}

TEST(RunProgram, ProgramThatStopsReadingDoesNotKillUs) {
    // 4 MiB cannot fit in a pipe; `true` exits without reading, so the write
    // fails with EPIPE (SIGPIPE would end this test process).
    auto r = run_program({"true"}, std::string(4 << 20, 'x'), 10.0);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace novrel
