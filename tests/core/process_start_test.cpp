// A process's start time: the same for the life of the process, nothing once
// it has ended (even before its parent reaps it), nothing for an id no
// process has.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/process_start.h"
#include "support/sandbox.h"

namespace novrel {
namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ProcessStart, StableWhileItRunsGoneOnceItEnds) {
    test::Sandbox sandbox;
    const auto self = process_start_ms(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(process_start_ms(::getpid()), self);

    const std::int64_t before = now_ms();
    auto child = start_process({"sleep", "30"}, sandbox.root(), sandbox.path("out.log"));
    const auto started = process_start_ms(child->pid());
    ASSERT_TRUE(started);
    // Clock ticks and the boot time in whole seconds: a little slack either way.
    EXPECT_GE(*started, before - 1500);
    EXPECT_LE(*started, now_ms() + 1500);
    EXPECT_GE(*started, *self);
    EXPECT_EQ(process_start_ms(child->pid()), started);

    // Killed but not reaped yet: no longer a running game.
    ASSERT_EQ(::kill(static_cast<pid_t>(child->pid()), SIGKILL), 0);
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = !process_start_ms(child->pid());
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(::kill(static_cast<pid_t>(child->pid()), 0), 0) << "reaped already: the case is not the one meant";
    child->wait();
    EXPECT_FALSE(process_start_ms(child->pid()));

    for (long pid : {0L, -1L, 1L << 30}) EXPECT_FALSE(process_start_ms(pid)) << pid;
}

}  // namespace
}  // namespace novrel
