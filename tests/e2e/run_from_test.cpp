// The world of scripts/run lives as long as programs from the launcher's folder run
// (scripts/run-from as the namespace runner's command): through a self-update's hand-over
// from the launcher to its updater and from the updater to the new launcher, with a few
// hundred other processes to look through, and not much longer than the last of them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "command_output.h"
#include "testing/poll.h"
#include "testing/temp_dir.h"

namespace veltra::run_from {
namespace {

// Inside the world: a few hundred idle processes, then the watch on the launcher's folder
// (this process becomes it) and beside it the hand-over: the launcher (3 s) starts the updater
// half a second before it ends; the updater ends and half a second later (as a look may find
// at the turn of a hand-over) the new launcher starts and runs 13 s; at 10 s the world is asked.
// Stand-ins are copies of one small program, since a script's executable is its interpreter.
constexpr const char* kHandOverScript = R"sh(d=$1 run_from=$2 fetch=$3
install=$d/install
stamp() { echo "$1 $(date +%s.%N)" >>"$d/events"; }
i=0
while [ $i -lt 400 ]; do setpriv --pdeathsig KILL "$d/idle" 600 & i=$((i + 1)); done
(
    sleep 2.5
    stamp "updater starts"
    "$install/.veltra-launcher-updates/beta/0123456789abcdef0123456789abcdef/updater.exe" 2
    stamp "updater ended"
    sleep 0.5
    "$install/veltra-launcher" 13 &
    launcher=$!
    stamp "handed over"
    sleep 10
    "$fetch" https://files.veltra.example/hello.txt >"$d/answer" 2>&1
    stamp "asked the world"
    wait $launcher
    stamp "last ended"
    stamp "hand-over done"
) >"$d/hand-over.out" 2>&1 &
stamp "launcher starts"
exec "$run_from" "$install" "$install/veltra-launcher" 3
)sh";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The wall-clock time of an event the script stamped, in seconds; negative when missing.
double stamped(const std::string& events, const std::string& name) {
    const auto at = events.find(name + " ");
    return at == std::string::npos ? -1.0 : std::strtod(events.c_str() + at + name.size() + 1, nullptr);
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// Processes whose executable lies under `dir`, killed; what they were.
std::string end_processes_under(const std::filesystem::path& dir) {
    std::string found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
        if (exe.string().rfind(dir.string() + "/", 0) != 0) continue;
        found += pid + " " + exe.string() + "\n";
        ::kill(std::stoi(pid), SIGKILL);
    }
    return found;
}

TEST(RunFromTest, TheWorldOutlivesAHandOverAndEndsSoonAfterTheLastProgram) {
    if (!veltra::e2e::namespaces_available()) GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";
    veltra::test::TempDir dir;
    const auto updates = dir / "install/.veltra-launcher-updates/beta/0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(updates);
    for (const auto& copy : {dir / "install/veltra-launcher", updates / "updater.exe", dir / "idle"}) {
        std::filesystem::copy_file("/bin/sleep", copy);
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    }
    std::ofstream(dir / "hand-over.sh") << kHandOverScript;

    const std::string bin = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
    const std::string d = dir.path().string();
    // The runner ends with this test program, should it be ended early.
    const std::string command = "exec setpriv --pdeathsig KILL -- " + std::string(VELTRA_TEST_SOURCE_DIR) +
                                "/scripts/netns-run --devserver " + bin + "veltra-devserver --world-log " + d +
                                "/world.log -- sh " + d + "/hand-over.sh " + d + " " + VELTRA_TEST_SOURCE_DIR +
                                "/scripts/run-from " + bin + "veltra-e2e-fetch >" + d + "/runner.out 2>&1";
    const int status = std::system(command.c_str());
    const double world_gone = wall_now();

    std::string events;
    const bool done = veltra::test::poll_until(
        [&] {
            events = read_text(dir / "events");
            return events.find("hand-over done") != std::string::npos;
        },
        std::chrono::seconds(30));
    const std::string trace = "events:\n" + events + "the world was gone at " + std::to_string(world_gone) +
                              "\nanswer:\n" + read_text(dir / "answer") + "hand-over output:\n" +
                              read_text(dir / "hand-over.out") + "runner:\n" + read_text(dir / "runner.out") +
                              "world log:\n" + read_text(dir / "world.log");
    const std::string left = end_processes_under(dir.path());
    ASSERT_TRUE(done) << trace;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << trace;
    EXPECT_EQ(read_text(dir / "answer"), "status 200\nHello from the local world.\n--\n") << trace;
    EXPECT_GE(stamped(events, "asked the world") - stamped(events, "handed over"), 10.0) << trace;
    const double gone_after_last = world_gone - stamped(events, "last ended");
    EXPECT_GT(gone_after_last, 0.0) << trace;
    EXPECT_LT(gone_after_last, 5.0) << trace;
    EXPECT_NE(read_text(dir / "world.log").find("devserver: stopping\n"), std::string::npos) << trace;
    EXPECT_EQ(left, "") << trace;
}

}  // namespace
}  // namespace veltra::run_from
