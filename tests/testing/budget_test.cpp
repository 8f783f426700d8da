// A test past its limit ends at the limit together with every process it started, so that
// nothing it left behind keeps ctest waiting for its own time-out.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One process a case of the program started, watched through a pidfd taken while it ran.
struct Started {
    pid_t pid = 0;
    platform::UniqueFd handle;

    /// Whether it has ended, waiting up to `limit`.
    [[nodiscard]] bool ends_within(std::chrono::milliseconds limit) const {
        if (!handle) return true;  // gone before its handle was taken
        pollfd ended{handle.get(), POLLIN, 0};
        return ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
    }
};

TEST(TestBudget, ACasePastItsLimitEndsWithEveryProcessItStarted) {
    struct Case {
        const char* test;
        std::size_t processes;  ///< how many "process <id>" lines it prints
    };
    const Case cases[] = {{"ForkedChild", 1}, {"ChildOfTheLauncherWithItsOwnChild", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        TempDir dir;
        platform::ChildCommand command;
        command.program = VELTRA_OVERRUN_PROGRAM;
        command.arguments = {std::string("--gtest_filter=Overrun.") + c.test};
        command.environment = platform::current_environment();
        command.stderr_mode = platform::ChildStream::File;
        command.stderr_file = dir / "stderr";
        const auto start = Clock::now();
        TestChild run(std::move(command));
        ASSERT_TRUE(run.started()) << run.output();
        const auto seen = [&] {
            return "printed:\n" + run.output() + "\nstandard error:\n" + read_file(dir / "stderr");
        };

        std::vector<Started> started;
        while (started.size() < c.processes) {
            const auto line = run.read_line();
            ASSERT_TRUE(line) << seen();
            const std::string_view prefix = "process ";
            if (!line->starts_with(prefix)) continue;  // GoogleTest's own lines
            Started process;
            const char* digits = line->data() + prefix.size();
            const auto [end, error] =
                std::from_chars(digits, line->data() + line->size(), process.pid);
            ASSERT_TRUE(error == std::errc() && end == line->data() + line->size() &&
                        process.pid > 0)
                << seen();
            process.handle.reset(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
            started.push_back(std::move(process));
        }

        const auto status = run.wait(120s);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ASSERT_TRUE(status) << "still running after 120 s; " << seen();
        EXPECT_LT(took, 20s) << took.count() << " ms; " << seen();
        EXPECT_TRUE(status->signalled && status->code == SIGABRT) << status->code << "; " << seen();
        for (const Started& process : started) {
            EXPECT_TRUE(process.ends_within(20s))
                << process.pid
                << " still runs: " << read_file("/proc/" + std::to_string(process.pid) + "/stat");
        }
        EXPECT_NE(read_file(dir / "stderr")
                      .find(std::string("Overrun.") + c.test +
                            " ran past its limit of 1 s and is ended here."),
                  std::string::npos)
            << seen();
    }
}

}  // namespace
}  // namespace veltra::test
