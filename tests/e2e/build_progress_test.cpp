// The build step of scripts/run (scripts/build-progress) with a stand-in for the build that
// prints Ninja's status lines: quiet when the build is quick; after two seconds a line saying
// that the folder is being built and the count of steps done, in place on a terminal and a
// line a tenth elsewhere; the build's whole output in the log, its exit status passed on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::build_progress {
namespace {

namespace fs = std::filesystem;

// A build of STEPS steps that stops after REACHED of them, ending with STATUS; with `gated`
// it waits for the end of its input after the first step.
constexpr const char* kBuildStandIn = R"sh(#!/bin/sh
steps=$1 reached=$2 status=$3 gated=$4
i=1
while [ "$i" -le "$reached" ]; do
    echo "[$i/$steps] Building CXX object part$i.o"
    if [ "$i" = 1 ] && [ "$gated" = gated ]; then cat >/dev/null; fi
    i=$((i + 1))
done
echo "warning: a line that is not a step"
exit "$status"
)sh";

/// What the stand-in prints.
std::string build_output(int steps, int reached) {
    std::string output;
    for (int i = 1; i <= reached; ++i) {
        output += "[" + std::to_string(i) + "/" + std::to_string(steps) +
                  "] Building CXX object part" + std::to_string(i) + ".o\n";
    }
    return output + "warning: a line that is not a step\n";
}

std::string count_line(int done, int steps) {
    return "run: " + std::to_string(done) + " of " + std::to_string(steps) + " build steps done (" +
           std::to_string(done * 100 / steps) + "%)";
}

class BuildProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir_ / "build", kBuildStandIn);
        ASSERT_EQ(::chmod((dir_ / "build").c_str(), 0755), 0);
    }

    /// scripts/build-progress over the stand-in; its standard error goes to `terminal` when
    /// given, else with its standard output to the child's output.
    platform::ChildCommand command(int steps, int reached, int status, bool gated,
                                   int terminal = -1) const {
        platform::ChildCommand command;
        command.program = "/bin/sh";
        command.arguments = {"-c",
                             terminal < 0 ? R"("$@" 2>&1)" : R"("$@")",
                             "sh",
                             (fs::path(VELTRA_TEST_SOURCE_DIR) / "scripts/build-progress").string(),
                             "build/release",
                             log().string(),
                             (dir_ / "build").string(),
                             std::to_string(steps),
                             std::to_string(reached),
                             std::to_string(status),
                             gated ? "gated" : "straight"};
        command.environment = platform::current_environment();
        if (terminal >= 0) {
            command.stderr_mode = platform::ChildStream::Descriptor;
            command.stderr_descriptor = terminal;
        }
        return command;
    }

    [[nodiscard]] fs::path log() const { return dir_ / "run.log"; }
    /// The introduction shown once the build has taken two seconds.
    [[nodiscard]] std::string building() const {
        return "run: building build/release (the first time takes a while; its output goes "
               "to " +
               log().string() + ")";
    }

    test::TempDir dir_;
};

TEST_F(BuildProgressTest, AQuickBuildShowsNothingAndPassesOnItsStatus) {
    for (const int status : {0, 4}) {
        SCOPED_TRACE("status " + std::to_string(status));
        test::write_file(log(), "the configure step\n");
        test::TestChild build(command(20, 20, status, false));
        ASSERT_TRUE(build.started()) << build.output();
        EXPECT_EQ(test::describe_end(build.wait()), "exit " + std::to_string(status));
        EXPECT_EQ(build.output(), "");
        EXPECT_EQ(test::read_file(log()), "the configure step\n" + build_output(20, 20));
    }
}

TEST_F(BuildProgressTest, ElsewhereTheCountIsANewLineEachTenthAndAtTheEnd) {
    test::TestChild build(command(20, 13, 1, true));
    ASSERT_TRUE(build.started()) << build.output();
    EXPECT_EQ(build.read_line(), building()) << build.output();
    EXPECT_EQ(build.read_line(), count_line(1, 20)) << build.output();
    build.close_input();
    EXPECT_EQ(test::describe_end(build.wait()), "exit 1");
    std::string expected = building() + "\n";
    for (const int done : {1, 2, 4, 6, 8, 10, 12, 13}) expected += count_line(done, 20) + "\n";
    EXPECT_EQ(build.output(), expected);
    EXPECT_EQ(test::read_file(log()), build_output(20, 13));
}

/// A pseudo-terminal that passes bytes as they are.
struct Terminal {
    platform::UniqueFd screen;  ///< the side that shows what is written to `device`
    platform::UniqueFd device;
};

Terminal open_terminal() {
    Terminal terminal;
    terminal.screen.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.screen || ::grantpt(terminal.screen.get()) != 0 ||
        ::unlockpt(terminal.screen.get()) != 0) {
        return terminal;
    }
    char name[128];
    if (::ptsname_r(terminal.screen.get(), name, sizeof name) != 0) return terminal;
    terminal.device.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios settings{};
    if (!terminal.device || ::tcgetattr(terminal.device.get(), &settings) != 0) return terminal;
    ::cfmakeraw(&settings);
    ::tcsetattr(terminal.device.get(), TCSANOW, &settings);
    return terminal;
}

/// Reads what the terminal shows into `shown` until it holds `wanted`; whether it came within
/// a minute.
bool read_until(int screen, std::string& shown, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (shown.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{screen, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        char buffer[4096];
        const ssize_t n = ::read(screen, buffer, sizeof buffer);
        if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return true;
}

/// The lines the terminal shows for `bytes`: a carriage return writes over the line from its
/// start.
std::vector<std::string> screen_lines(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

TEST_F(BuildProgressTest, OnATerminalTheCountIsOneLineRewrittenInPlace) {
    const Terminal terminal = open_terminal();
    ASSERT_TRUE(terminal.device) << "no pseudo-terminal: " << std::strerror(errno);
    test::TestChild build(command(20, 20, 0, true, terminal.device.get()));
    ASSERT_TRUE(build.started()) << build.output();

    std::string shown;
    ASSERT_TRUE(read_until(terminal.screen.get(), shown, count_line(1, 20))) << shown;
    EXPECT_EQ(screen_lines(shown), (std::vector<std::string>{building(), count_line(1, 20)}));
    build.close_input();
    ASSERT_TRUE(read_until(terminal.screen.get(), shown, count_line(20, 20) + "\n")) << shown;
    EXPECT_EQ(test::describe_end(build.wait()), "exit 0");
    EXPECT_EQ(screen_lines(shown), (std::vector<std::string>{building(), count_line(20, 20), ""}));
    EXPECT_EQ(test::read_file(log()), build_output(20, 20));
}

}  // namespace
}  // namespace veltra::build_progress
