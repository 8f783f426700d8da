/*
 * Starts a child with pipes on its standard input and output, gathers what it prints and waits for
 * its end. A role child goes through role_command and then the same constructor as any other
 * program. The output pipe is read by read_more alone, which appends to one buffer; read_line and
 * wait both call it, so lines that arrived during a wait can still be taken with read_line
 * afterwards.
 */
#include "testing/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace veltra::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

platform::ChildCommand role_command(std::string_view role, std::vector<std::string> arguments,
                                    const std::vector<std::string>& environment) {
    platform::ChildCommand command;
    std::error_code error;
    command.program = std::filesystem::read_symlink("/proc/self/exe", error);
    command.arguments = std::move(arguments);
    command.environment = environment_with(environment);
    command.environment.push_back(std::string(kChildRoleVariable) + "=" + std::string(role));
    return command;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (auto& entry : platform::current_environment()) {
        // The name keeps its '=', so a given "HOME=/tmp" replaces our "HOME=/root" but leaves
        // "HOMEDIR=/x" alone. It is a view into the entry, so it must not be used once the entry
        // is moved.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& given : entries) replaced = replaced || given.starts_with(name);
        if (!replaced) out.push_back(std::move(entry));
    }
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

TestChild::TestChild(std::string_view role, std::vector<std::string> arguments,
                     const std::vector<std::string>& environment)
    : TestChild(role_command(role, std::move(arguments), environment)) {}

TestChild::TestChild(platform::ChildCommand command) {
    // Copied first, because the command is moved away before the failure message needs the name.
    const std::string program = command.program.string();
    command.stdin_mode = platform::ChildStream::Pipe;
    command.stdout_mode = platform::ChildStream::Pipe;
    command.die_with_launcher = true;
    auto started = platform::ChildProcess::start(std::move(command));
    if (!started) {
        // With process_ left empty and no pipe taken, read_line and wait give nothing at once
        // instead of waiting.
        output_ = "\"" + program + "\" did not start: " + started.error().message();
        return;
    }
    process_.emplace(std::move(*started));
    input_ = process_->take_stdin();
    out_ = process_->take_stdout();
}

bool TestChild::read_more(milliseconds limit) {
    if (!out_) return false;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Worked out again each round, so that an interrupted poll does not start the whole limit
        // afresh. Past the deadline it is negative, which poll would take as no limit at all; the
        // clamp to 0 makes it a single look.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd wanted{out_.get(), POLLIN, 0};
        const int ready =
            ::poll(&wanted, 1, static_cast<int>(std::max(left, milliseconds(0)).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // At the end of the output or on an error the pipe is closed, so later calls return at
            // once and wait stops polling it.
            out_.reset();
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> TestChild::read_line(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Looks in the buffer before reading, so a line already there is returned even when the
        // limit is 0. With "a\nb" buffered, it returns "a" and moves line_start_ to 2; "b" is held
        // back until its line end arrives, and stays visible only in output() if none does.
        const std::size_t end = output_.find('\n', line_start_);
        if (end != std::string::npos) {
            std::string line = output_.substr(line_start_, end - line_start_);
            line_start_ = end + 1;
            return line;
        }
        if (!read_more(std::chrono::duration_cast<milliseconds>(deadline - Clock::now())))
            return std::nullopt;
    }
}

bool TestChild::write_input(std::string_view text) {
    // A pipe may take only part of the text, so the rest is offered again. After close_input only
    // an empty text succeeds.
    while (input_ && !text.empty()) {
        const ssize_t n = ::write(input_.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty();
}

std::optional<platform::ExitStatus> TestChild::wait(milliseconds limit) {
    if (!process_) return std::nullopt;
    const auto deadline = Clock::now() + limit;
    // Its output is read meanwhile: a child blocked on a full pipe would never end.
    for (bool ended = false; !ended;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // Once the output has ended its slot holds -1, which poll skips; a closed pipe left in the
        // set would report a hang-up every round and keep the loop spinning.
        pollfd wanted[2] = {{process_->exit_fd(), POLLIN, 0}, {out_ ? out_.get() : -1, POLLIN, 0}};
        const int ready =
            ::poll(wanted, 2, static_cast<int>(std::max(left, milliseconds(0)).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        if (wanted[1].revents != 0) (void)read_more(milliseconds(0));
        ended = wanted[0].revents != 0;
    }
    // What it printed last (a process it started may hold the pipe open: no waiting for that).
    while (read_more(milliseconds(0))) {
    }
    // The exit descriptor is already ready here, so the status is fetched without waiting.
    auto status = process_->wait_for(milliseconds(0));
    if (!status || !*status) return std::nullopt;
    return **status;
}

void TestChild::kill() {
    if (!process_) return;
    process_->kill();
    (void)process_->wait();
}

std::string describe_end(const std::optional<platform::ExitStatus>& status) {
    if (!status) return "still running";
    return (status->signalled ? "signal " : "exit ") + std::to_string(status->code);
}

pid_t fork_tied_child() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The death signal covers only a parent that ends after prctl. One that ended between the fork
    // and that call shows as a changed parent id, hence the id taken before the fork. _exit skips
    // the exit handlers and stdio buffers copied from the parent.
    if (pid == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
        ::_exit(127);
    return pid;
}

}  // namespace veltra::test
