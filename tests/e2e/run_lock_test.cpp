// One scripts/run at a time in a checkout: a second run while the first runs refuses at once,
// before the package check, and leaves the first's log, run folder and keyring as they were;
// the refusal names the process that holds the lock, never an earlier number left in the lock
// file, and it looks for that process without starting a process per look. It names what is
// to be quit: the first run's launcher, or what its launcher left running in its world (the
// game), or, while the first starts, nothing yet. A TERM to the process it names ends that run
// even while it starts, and only then lets the lock go. The scripts run from a copy of the
// checkout whose package check is a stand-in that waits; the run that holds the lock stays
// there, as a real one would during its build.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "command_output.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "run_checkout.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/poll.h"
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

/// A copy of the checkout's scripts/run and scripts/run-lock under `checkout`, with the
/// package check's stand-in.
void copy_run_scripts(const fs::path& checkout) {
    fs::create_directories(checkout / "scripts");
    for (const char* script : {"run", "run-lock"}) {
        fs::copy_file(fs::path(VELTRA_TEST_SOURCE_DIR) / "scripts" / script,
                      checkout / "scripts" / script);
    }
    test::write_file(checkout / "scripts/setup", kSetupStandIn);
    ASSERT_EQ(::chmod((checkout / "scripts/setup").c_str(), 0755), 0);
}

/// The refusal while the run `pid` holds the lock, followed by `holds`.
std::string refusal_naming(const std::string& pid, const std::string& holds) {
    return "run: scripts/run already runs in this checkout (process " + pid + ")" + holds;
}

constexpr const char* kStillStarting =
    " and is still starting; quit its launcher once it opens (or press Ctrl+C in its terminal), "
    "then start scripts/run again";
constexpr const char* kAnotherStarting =
    "run: another scripts/run is starting in this checkout; quit its launcher once it opens (or "
    "press Ctrl+C in its terminal), then start scripts/run again";

/// The words of `text`, split at spaces and line ends.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        if (end > at) result.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

TEST(RunLockTest, ASecondRunRefusesAtOnceAndTouchesNothingOfTheFirst) {
    test::TempDir checkout;
    ASSERT_NO_FATAL_FAILURE(copy_run_scripts(checkout.path()));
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

    const std::string before = e2e::tree_state(release);
    const std::string run = (checkout / "scripts/run").string() + " </dev/null 2>&1";
    const auto second = e2e::run_command(run);
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_EQ(second.output, refusal_naming(std::to_string(first.pid()), kStillStarting) + "\n");
    EXPECT_EQ(e2e::tree_state(release), before);

    // Once the first has ended, the next run takes the lock and goes on to the package check.
    first.close_input();
    EXPECT_EQ(test::describe_end(first.wait()), "exit 3")
        << test::read_file(checkout / "first.err");
    const auto third = e2e::run_command(run);
    EXPECT_EQ(third.status, 3) << third.output;
    EXPECT_EQ(third.output, "setup runs\n");
}

/// The processes whose command line names something under `dir`, one a line.
std::string processes_under(const fs::path& dir) {
    std::string found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command_line = test::read_file(entry.path() / "cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        if (command_line.find(dir.string() + "/") != std::string::npos) {
            found += pid + " " + command_line + "\n";
        }
    }
    return found;
}

// A TERM to the run that holds the lock, the process a refusal names, while that run is still
// starting (its package check waits) ends what it started there, and then the run with the
// status of a TERM; the next run takes the lock.
TEST(RunLockTest, ATermToTheHolderWhileItStartsEndsItsRun) {
    test::TempDir checkout;
    ASSERT_NO_FATAL_FAILURE(copy_run_scripts(checkout.path()));
    platform::ChildCommand command;
    command.program = checkout / "scripts/run";
    command.environment = platform::current_environment();
    test::TestChild first(std::move(command));
    ASSERT_TRUE(first.started()) << first.output();
    ASSERT_EQ(first.read_line(), "setup runs") << first.output();

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(test::describe_end(first.wait()), "exit 143") << first.output();
    std::string left;
    EXPECT_TRUE(test::poll_until([&] { return (left = processes_under(checkout.path())).empty(); },
                                 std::chrono::seconds(10)))
        << "still running:\n"
        << left;
    const auto next = e2e::run_command((checkout / "scripts/run").string() + " </dev/null 2>&1");
    EXPECT_EQ(next.status, 3) << next.output;
    EXPECT_EQ(next.output, "setup runs\n");
}

// The lock file holds an earlier number (in turn this test's own process, alive and holding no
// lock, and the last round's run, ended), and two runs start in the same instant, round after
// round: the holder writes its number only just after it took the lock, so the refused run may
// find the earlier one there. Both wait at a gate (a lock of this test) until both are there.
TEST(RunLockTest, OfTwoRunsStartedAtOnceOneRunsAndTheOtherNeverNamesAnEarlierNumber) {
    test::TempDir checkout;
    ASSERT_NO_FATAL_FAILURE(copy_run_scripts(checkout.path()));
    const fs::path lock_file = checkout / "build/release/run.lock";
    const fs::path gate_file = checkout / "gate";
    const platform::UniqueFd gate(::open(gate_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(gate) << std::strerror(errno);
    const auto gated_run = [&] {
        platform::ChildCommand command;
        command.program = "/bin/sh";
        command.arguments = {"-c", R"(echo waiting; flock -s "$1" true; exec "$2" 2>&1)", "sh",
                             gate_file.string(), (checkout / "scripts/run").string()};
        command.environment = platform::current_environment();
        return command;
    };
    const std::string starting = kAnotherStarting;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0) test::write_file(lock_file, std::to_string(::getpid()) + "\n");
        const auto earlier = words(test::read_file(lock_file));
        ASSERT_EQ(earlier.size(), 1U) << test::read_file(lock_file);

        ASSERT_EQ(::flock(gate.get(), LOCK_EX), 0) << std::strerror(errno);
        test::TestChild first(gated_run());
        test::TestChild second(gated_run());
        ASSERT_EQ(first.read_line(), "waiting") << first.output();
        ASSERT_EQ(second.read_line(), "waiting") << second.output();
        ASSERT_EQ(::flock(gate.get(), LOCK_UN), 0) << std::strerror(errno);

        // The holder goes on to the package check and waits there; the other refuses.
        const auto first_says = first.read_line();
        const auto second_says = second.read_line();
        ASSERT_TRUE(first_says && second_says) << first.output() << second.output();
        ASSERT_EQ((*first_says == "setup runs") + (*second_says == "setup runs"), 1)
            << first.output() << second.output();
        const bool first_holds = *first_says == "setup runs";
        test::TestChild& holder = first_holds ? first : second;
        test::TestChild& refused = first_holds ? second : first;
        const std::string& refusal = first_holds ? *second_says : *first_says;
        if (refusal != starting) {
            EXPECT_EQ(refusal, refusal_naming(std::to_string(holder.pid()), kStillStarting))
                << "the earlier number: " << earlier[0];
        }
        EXPECT_EQ(test::describe_end(refused.wait()), "exit 1") << refused.output();
        EXPECT_EQ(words(test::read_file(lock_file)),
                  std::vector<std::string>{std::to_string(holder.pid())});
        holder.close_input();
        EXPECT_EQ(test::describe_end(holder.wait()), "exit 3") << holder.output();
    }
}

// The lock is held and the file names a live process that holds no lock (this test): the
// refused run looks for about two seconds, some hundred looks, and then refuses. Its own pid
// namespace counts the processes it started: a busy machine starts each slowly.
TEST(RunLockTest, LooksForTheHolderWithoutAProcessPerLook) {
    if (!e2e::namespaces_available())
        GTEST_SKIP() << "no namespaces here (needs root or user namespaces)";
    test::TempDir dir;
    const fs::path lock_file = dir / "run.lock";
    test::write_file(lock_file, std::to_string(::getpid()) + "\n");
    platform::ChildCommand command;
    command.program = "/usr/bin/flock";
    command.arguments = {lock_file.string(), "sh", "-c", "echo locked; cat"};
    command.environment = platform::current_environment();
    test::TestChild holder(std::move(command));
    ASSERT_EQ(holder.read_line(), "locked") << holder.output();

    // Process 1 of the namespace is the shell, 2 the refused run, and the last one `cat`.
    const std::string counted =
        " --pid --fork sh -c '\"$0\" \"$1\" true 2>&1; cat /proc/sys/kernel/ns_last_pid' " +
        (fs::path(VELTRA_TEST_SOURCE_DIR) / "scripts/run-lock").string() + " " + lock_file.string();
    const auto outcome = e2e::run_command(
        "unshare" + counted + " 2>/dev/null || unshare --user --map-root-user" + counted);
    const auto lines = words(outcome.output);
    ASSERT_GE(lines.size(), 2U) << outcome.output;
    EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')), kAnotherStarting);
    EXPECT_LE(std::stoi(lines.back()) - 3, 5) << outcome.output;
    holder.close_input();
    EXPECT_EQ(test::describe_end(holder.wait()), "exit 0");
}

struct HolderCase {
    const char* name;
    /// What the first run started in its world, a shell script given its folder as $1: it
    /// leaves the program that holds the run running, whose id it writes to $1/held.pid.
    const char* started;
    const char* holds;  // the refusal after the first run's process, %s for the program's id
    const char* end;    // how the first run ends once that program is killed
};

void PrintTo(const HolderCase& row, std::ostream* out) { *out << row.name; }

class RunLockRefusalTest : public ::testing::TestWithParam<HolderCase> {};

// The first run holds the lock with its world (scripts/netns-run), where the program that
// keeps it running still runs: the refusal names that program and says to quit it.
TEST_P(RunLockRefusalTest, TheRefusalNamesWhatHoldsTheRun) {
    if (!e2e::namespaces_available())
        GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";
    const HolderCase& row = GetParam();
    test::TempDir dir;
    fs::copy_file("/bin/sleep", dir / "veltra-launcher");
    const fs::path lock_file = dir / "run.lock";
    const std::string scripts = std::string(VELTRA_TEST_SOURCE_DIR) + "/scripts/";
    platform::ChildCommand command;
    command.program = scripts + "run-lock";
    command.arguments = {lock_file.string(),
                         scripts + "netns-run",
                         "--devserver",
                         std::string(VELTRA_TEST_BINARY_DIR) + "/bin/veltra-devserver",
                         "--world-log",
                         (dir / "world.log").string(),
                         "--",
                         "sh",
                         "-c",
                         row.started,
                         "sh",
                         dir.path().string()};
    command.environment = platform::current_environment();
    test::TestChild first(std::move(command));
    ASSERT_TRUE(first.started()) << first.output();
    // A look before the first run holds the lock would take it itself, and the first would be
    // the one refused: the holder writes its number just after taking the lock.
    std::string lock_names;
    ASSERT_TRUE(test::poll_until(
        [&] {
            lock_names = test::read_file(lock_file);
            return words(lock_names) == std::vector<std::string>{std::to_string(first.pid())};
        },
        std::chrono::seconds(60)))
        << "the lock file names: " << lock_names << first.output();

    // The world starts and the launcher (in one row) goes: the refusal changes till then.
    std::string held;
    std::string expected;
    e2e::CommandOutcome second;
    const bool named = test::poll_until(
        [&] {
            held = test::read_file(dir / "held.pid");
            held = held.substr(0, held.find('\n'));
            std::string holds = row.holds;
            holds.replace(holds.find("%s"), 2, held);
            expected = refusal_naming(std::to_string(first.pid()), holds) + "\n";
            second = e2e::run_command(scripts + "run-lock " + lock_file.string() + " true 2>&1");
            return second.status == 1 && second.output == expected;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(named) << "expected:\n"
                       << expected << "the last refusal (status " << second.status << "):\n"
                       << second.output << "world log:\n"
                       << test::read_file(dir / "world.log") << first.output();

    // Once that program is gone, so is the first run, with its world.
    if (!held.empty()) ::kill(std::stoi(held), SIGKILL);
    EXPECT_EQ(test::describe_end(first.wait()), row.end) << first.output();
}

INSTANTIATE_TEST_SUITE_P(
    Holders, RunLockRefusalTest,
    ::testing::Values(
        HolderCase{"ItsLauncher", R"(echo $$ >"$1/held.pid"; exec "$1/veltra-launcher" 600)",
                   " with its launcher (process %s); quit that launcher first, then start "
                   "scripts/run again",
                   "exit 137"},
        HolderCase{"OnlyTheGameItsLauncherLeft",
                   "VELTRA_GAME_AUTH_PIPE=/run/game-link setsid sh -c "
                   R"('echo $$ >"$0/held.pid"; exec sleep 600' "$1" </dev/null >/dev/null 2>&1 &)",
                   " for what its launcher left running: the game (process %s); quit the game "
                   "first, then start scripts/run again",
                   "exit 0"}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::run_lock
