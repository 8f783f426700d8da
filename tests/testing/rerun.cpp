/*
 * Runs the current test again in a fresh process and collects what it prints. rerun_current_test
 * builds the command from the running program, the test's name and a merged environment;
 * read_output then drains the pipe it set up, within a time limit.
 */
#include "testing/rerun.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

namespace veltra::test {

// Call it from inside a running test: elsewhere GoogleTest has no current test and gives a null
// pointer.
std::optional<platform::ChildProcess> rerun_current_test(
    const std::vector<std::string>& environment) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    platform::ChildCommand command;
    command.program = std::filesystem::read_symlink("/proc/self/exe");
    command.arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." +
                         test->name()};
    for (auto& entry : platform::current_environment()) {
        // The name keeps its "=", so a given "LANG=C" replaces our "LANG=" entry but leaves
        // "LANGUAGE=" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& given : environment) replaced = replaced || given.starts_with(name);
        if (!replaced) command.environment.push_back(std::move(entry));
    }
    command.environment.insert(command.environment.end(), environment.begin(), environment.end());
    command.stdout_mode = platform::ChildStream::Pipe;
    command.die_with_launcher = true;
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) {
        ADD_FAILURE() << "the test could not start again: " << child.error().message();
        return std::nullopt;
    }
    return std::move(*child);
}

std::string read_output(platform::ChildProcess& child, std::chrono::milliseconds limit) {
    const platform::UniqueFd out = child.take_stdout();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out.get(), POLLIN, 0};
        // With no time left poll is not called, as a negative timeout would wait without end.
        const int answered =
            left.count() <= 0 ? 0 : ::poll(&ready, 1, static_cast<int>(left.count()));
        // A signal only restarts the round, with the time left worked out anew.
        if (answered < 0 && errno == EINTR) continue;
        if (answered <= 0) return text + "<no end>";
        char buffer[4096];
        const ssize_t got = ::read(out.get(), buffer, sizeof(buffer));
        // The end comes once all holders of the pipe's write end have closed it, including
        // processes the child passed it to.
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace veltra::test
