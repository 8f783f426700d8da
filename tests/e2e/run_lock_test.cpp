// One scripts/run at a time in a checkout: a second run while the first runs refuses at once,
// before the package check, and leaves the first's log, run folder and keyring as they were.
// The scripts run from a copy of the checkout whose package check is a stand-in that waits;
// its first run stays there, holding the lock, as a real one would during its build.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "command_output.h"
#include "platform/process.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::run_lock {
namespace {

namespace fs = std::filesystem;

// Says that it runs and waits for the end of its input.
constexpr const char* kSetupStandIn = R"sh(#!/bin/sh
echo "setup runs"
cat >/dev/null
exit 3
)sh";

/// Every file and folder under `root` with its modification time and a file's bytes.
std::string tree_state(const fs::path& root) {
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        state += fs::relative(entry.path(), root).string() + " " +
                 std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (entry.is_regular_file()) state += " " + test::read_file(entry.path());
        state += "\n";
    }
    return state;
}

TEST(RunLockTest, ASecondRunRefusesAtOnceAndTouchesNothingOfTheFirst) {
    test::TempDir checkout;
    fs::create_directories(checkout / "scripts");
    for (const char* script : {"run", "run-lock"}) {
        fs::copy_file(fs::path(VELTRA_TEST_SOURCE_DIR) / "scripts" / script,
                      checkout / "scripts" / script);
    }
    test::write_file(checkout / "scripts/setup", kSetupStandIn);
    ASSERT_EQ(::chmod((checkout / "scripts/setup").c_str(), 0755), 0);
    // What an earlier run of the first left: its log, its run folder with the update history,
    // its keyring.
    const fs::path release = checkout / "build/release";
    test::write_file(release / "run.log", "the first run's log\n");
    test::write_file(release / "run/veltra-launcher", "the launcher\n");
    test::write_file(release / "run/.veltra-launcher-updates/history", "installed 0.2.0\n");
    test::write_file(release / "world-keyring/keyrings/login.keyring", "keyring\n");

    platform::ChildCommand command;
    command.program = checkout / "scripts/run";
    command.environment = platform::current_environment();
    command.stderr_mode = platform::ChildStream::File;
    command.stderr_file = checkout / "first.err";
    test::TestChild first(std::move(command));
    ASSERT_TRUE(first.started()) << first.output();
    ASSERT_EQ(first.read_line(), "setup runs")
        << first.output() << test::read_file(checkout / "first.err");

    const std::string before = tree_state(release);
    const std::string run = (checkout / "scripts/run").string() + " </dev/null 2>&1";
    const auto second = e2e::run_command(run);
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_EQ(second.output, "run: scripts/run already runs in this checkout (process " +
                                 std::to_string(first.pid()) +
                                 "); quit that launcher first, then start scripts/run again\n");
    EXPECT_EQ(tree_state(release), before);

    // Once the first has ended, the next run takes the lock and goes on to the package check.
    first.close_input();
    EXPECT_EQ(test::describe_end(first.wait()), "exit 3")
        << test::read_file(checkout / "first.err");
    const auto third = e2e::run_command(run);
    EXPECT_EQ(third.status, 3) << third.output;
    EXPECT_EQ(third.output, "setup runs\n");
}

}  // namespace
}  // namespace veltra::run_lock
