// Test cases that run past a limit of 1 s while processes they started still run, for the
// budget's own test (budget_test.cpp). Each prints "process <id>" for every process it
// started, then waits for its end.

#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/budget.h"

namespace {

void wait_for_the_budget() {
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::hours(1));
}

// Forked bare and without a death signal: only the budget can end it.
TEST(Overrun, ForkedChild) {
    const veltra::test::Budget budget(std::chrono::seconds(1));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) ::pause();
    }
    std::printf("process %d\n", static_cast<int>(child));
    wait_for_the_budget();
}

// A child of the launcher's own starter leads a process group of its own, here with a
// process of its own in it; neither has a death signal.
TEST(Overrun, ChildOfTheLauncherWithItsOwnChild) {
    const veltra::test::Budget budget(std::chrono::seconds(1));
    veltra::platform::ChildCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "sleep 600 & echo process $!; exec sleep 600"};
    command.environment = veltra::platform::current_environment();
    command.stdin_mode = veltra::platform::ChildStream::Null;
    auto child = veltra::platform::ChildProcess::start(std::move(command));
    ASSERT_TRUE(child) << child.error().message();
    std::printf("process %d\n", static_cast<int>(child->pid()));
    wait_for_the_budget();
}

}  // namespace
