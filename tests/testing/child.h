#pragma once
// Child processes of a test. After a bare fork in a program with threads (the budget's
// watcher, the world's servers, the pools) only async-signal-safe calls are safe in the child:
// a lock another thread held at the moment of the fork, the allocator's included, stays
// locked in the child for good. So a child that does real work is this test program started
// again with exec, doing one named role instead of its tests, as the launcher's own children
// are programs of their own:
//
//     const test::ChildRole holder_role("hold-lock", [](const std::vector<std::string>& args) {
//         ...
//         return 0;  // the child's exit code
//     });
//
//     test::TestChild holder("hold-lock", {path});
//
// Only a child that makes nothing but system calls until it ends or executes a program is
// forked bare, with `fork_tied_child`. Every child ends with the test program, and with a test
// that runs past its limit (testing/budget.h).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace veltra::test {

/// Names the role a test program started by `TestChild` plays (read and cleared by the main of
/// the test programs, so that nothing the role starts inherits it).
inline constexpr const char* kChildRoleVariable = "VELTRA_TEST_CHILD_ROLE";

/// One role this test program can play as a child of itself. Defined at namespace scope; the
/// function gets the child's arguments and returns its exit code.
class ChildRole {
public:
    using Main = int (*)(const std::vector<std::string>& arguments);
    ChildRole(const char* name, Main main);
};

/// A whole number given as a role's argument; 0 when the text is none.
long role_number(const std::string& text);

/// In a program started by `TestChild`: plays its role and gives the exit code; otherwise
/// nothing. The test programs' main calls it before anything else.
std::optional<int> run_child_role(int argc, char** argv);

/// A child process of a test, started the launcher's own way: in a process group of its own
/// and with SIGKILL when the test program ends. Its standard output is a pipe that `read_line`
/// reads, its standard input a pipe open until `close_input`. Destroying this kills and reaps
/// a child still running.
class TestChild {
public:
    static constexpr std::chrono::seconds kWaitLimit{60};

    /// This test program again, playing `role` with `arguments`, with our environment and
    /// `environment` (NAME=value entries, each replacing ours of the same name); its standard
    /// error is the test's.
    TestChild(std::string_view role, std::vector<std::string> arguments,
              const std::vector<std::string>& environment = {});
    /// Another program, as `command` says but for the two pipes and the death signal.
    explicit TestChild(platform::ChildCommand command);

    /// Whether it started; when not, `output()` says why.
    [[nodiscard]] bool started() const { return process_.has_value(); }
    [[nodiscard]] pid_t pid() const { return process_ ? process_->pid() : -1; }
    /// Everything it printed so far (or why it did not start), for failure messages.
    [[nodiscard]] const std::string& output() const { return output_; }

    /// Its next line of output, without the line end; nothing when its output ended first or
    /// the limit passed.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = kWaitLimit);
    /// Writes `text` to its standard input; false when it could not take all of it.
    bool write_input(std::string_view text);
    /// Lets it read the end of its standard input.
    void close_input() { input_.reset(); }
    /// Waits for its end, reading its output meanwhile; nothing when it still runs at the
    /// limit.
    std::optional<platform::ExitStatus> wait(std::chrono::milliseconds limit = kWaitLimit);
    /// Kills it (SIGKILL to its process group) and reaps it.
    void kill();

private:
    // Reads what is there, waiting up to `limit` for the first bytes; false at the end of the
    // output or the limit.
    bool read_more(std::chrono::milliseconds limit);

    std::optional<platform::ChildProcess> process_;
    platform::UniqueFd input_;
    platform::UniqueFd out_;
    std::string output_;
    std::size_t line_start_ = 0;  // where the next unread line begins in `output_`
};

/// Our environment with `entries` (NAME=value), each replacing ours of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

/// How a child ended, for failure messages: "exit 3", "signal 9", or "still running".
std::string describe_end(const std::optional<platform::ExitStatus>& status);

/// Forks a child that gets SIGKILL when the calling thread ends (or ends at once should that
/// have happened already): call it from the test's own thread, which lasts as long as the
/// program. Returns as `fork` does. Until it ends or executes a program the child may make
/// only async-signal-safe calls.
pid_t fork_tied_child();

}  // namespace veltra::test
