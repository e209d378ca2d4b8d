#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/files.h"
#include "common/fsync.h"
#include "log/log.h"
#include "platform/process.h"
#include "support/sandbox.h"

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

TEST(StartedPrograms, HoldOnlyTheirStandardDescriptors) {
    test::Sandbox sandbox;
    // Descriptors opened the careless way, as a library might, and the log.
    int file = ::open("/dev/null", O_RDONLY);
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int pipe_ends[2];
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::pipe(pipe_ends), 0);
    log::RotatingFileHandler log_file(sandbox.path("launcher.log"));
    const int highest = ::dup(0);
    ::close(highest);
    // The shell lists every descriptor it holds up to past the highest one.
    std::string probe = "for f in";
    for (int fd = 0; fd <= highest + 8; ++fd) probe += " " + std::to_string(fd);
    probe += "; do [ -e /proc/$$/fd/$f ] && printf '%s ' $f; done; echo";

    EXPECT_EQ(run_program({"sh", "-c", probe}).output, "0 1 2 \n");
    auto child = start_process({"sh", "-c", probe}, sandbox.root(), sandbox.path("out.txt"));
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(sandbox.read("out.txt"), "0 1 2 \n");
    for (int fd : {file, sock, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST(StartedPrograms, FilesWeWriteAreCloseOnExec) {
    // Qt's helper processes are not started through us: our own files must
    // carry the flag themselves.
    test::Sandbox sandbox;
    for (const char* mode : {"wb", "ab", "rb"}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_unbuffered(sandbox.path("f.part"), mode), std::fclose);
        EXPECT_NE(::fcntl(::fileno(f.get()), F_GETFD) & FD_CLOEXEC, 0);
    }
}

}  // namespace novrel
