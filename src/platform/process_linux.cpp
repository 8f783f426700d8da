#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace veltra::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Forks every child. The thread starts with the first child and ends when the launcher
// ends (static destruction); children started with the parent-death signal are then
// killed by the kernel, which is what "dies with the launcher" means on Linux.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner spawner;
        return spawner;
    }

    /// Runs the job on the spawner thread and returns when it is done.
    void run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                // Shutting down: there is no long-lived thread left to fork from.
                task();
                return;
            }
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.wait();
    }

    ~Spawner() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    Spawner() : thread_([this] { loop(); }) {}

    void loop() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_error());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The descriptor the child gets for one stream (-1: inherit) and the end the launcher keeps.
struct StreamEnds {
    UniqueFd child;
    UniqueFd parent;
};

Result<StreamEnds, std::error_code> open_stream(ChildStream mode, bool input,
                                                const std::filesystem::path& file) {
    StreamEnds ends;
    switch (mode) {
        case ChildStream::Inherit: break;
        case ChildStream::Null: {
            int fd = ::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return fail(last_error());
            ends.child.reset(fd);
            break;
        }
        case ChildStream::File: {
            if (input) return fail(std::make_error_code(std::errc::invalid_argument));
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) return fail(last_error());
            ends.child.reset(fd);
            break;
        }
        case ChildStream::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) return fail(pipe.error());
            ends.child = input ? std::move(pipe->read) : std::move(pipe->write);
            ends.parent = input ? std::move(pipe->write) : std::move(pipe->read);
            break;
        }
    }
    return ends;
}

// Between fork and exec only async-signal-safe calls are allowed.
[[noreturn]] void child_exit_with_errno(int report_fd) {
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

void child_set_stream(int fd, int target, int report_fd) {
    if (fd < 0) return;
    if (fd == target) {
        if (::fcntl(fd, F_SETFD, 0) != 0) child_exit_with_errno(report_fd);
    } else if (::dup2(fd, target) < 0) {
        child_exit_with_errno(report_fd);
    }
}

ExitStatus status_from(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return ExitStatus{false, info.si_status};
    return ExitStatus{true, info.si_status};
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd stdin_pipe, stdout_pipe, stderr_pipe;
    std::optional<ExitStatus> status;  // seen to end (still unreaped)
    bool reaped = false;
    bool kill_on_release = true;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!state_ || state_->reaped) return;
    if (!state_->status) {
        if (!state_->kill_on_release) return;  // left running on purpose
        ::kill(-state_->pid, SIGKILL);
        ::kill(state_->pid, SIGKILL);
    }
    while (::waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Result<ChildProcess, std::error_code> ChildProcess::start(ChildCommand command) {
    auto in = open_stream(command.stdin_mode, true, {});
    if (!in) return fail(in.error());
    auto out = open_stream(command.stdout_mode, false, command.stdout_file);
    if (!out) return fail(out.error());
    auto err = open_stream(command.stderr_mode, false, command.stderr_file);
    if (!err) return fail(err.error());
    auto report = make_pipe();
    if (!report) return fail(report.error());

    // Everything the child needs is prepared before the fork.
    std::string program = command.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : command.arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : command.environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string workdir = command.working_directory ? command.working_directory->string() : "";
    const bool chdir_needed = command.working_directory.has_value();
    const bool die_with_parent = command.die_with_launcher;
    const int in_fd = in->child.get(), out_fd = out->child.get(), err_fd = err->child.get();
    const int report_fd = report->write.get();
    const pid_t launcher = ::getpid();

    pid_t pid = -1;
    int fork_errno = 0;
    Spawner::instance().run([&] {
        pid = ::fork();
        if (pid < 0) {
            fork_errno = errno;
            return;
        }
        if (pid > 0) return;
        // The child.
        ::setpgid(0, 0);
        if (die_with_parent) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_exit_with_errno(report_fd);
            if (::getppid() != launcher) ::_exit(127);  // the launcher is already gone
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);  // an ignored disposition would survive the exec
        child_set_stream(in_fd, 0, report_fd);
        child_set_stream(out_fd, 1, report_fd);
        child_set_stream(err_fd, 2, report_fd);
        if (chdir_needed && ::chdir(workdir.c_str()) != 0) child_exit_with_errno(report_fd);
        // Nothing else of ours leaks into the child, whatever its close-on-exec flag says.
        ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        ::execve(argv[0], argv.data(), envp.data());
        child_exit_with_errno(report_fd);
    });
    if (pid < 0) return fail(std::error_code(fork_errno, std::generic_category()));
    ::setpgid(pid, pid);  // also from here, so the group exists whoever runs first

    report->write.reset();
    in->child.reset();
    out->child.reset();
    err->child.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(std::error_code(child_errno, std::generic_category()));
    }

    auto state = std::make_unique<State>();
    state->pid = pid;
    state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    state->stdin_pipe = std::move(in->parent);
    state->stdout_pipe = std::move(out->parent);
    state->stderr_pipe = std::move(err->parent);
    state->kill_on_release = command.kill_on_release;
    return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }
bool ChildProcess::has_handle() const { return state_ && !state_->reaped; }
int ChildProcess::exit_fd() const { return state_ ? state_->pidfd.get() : -1; }
UniqueFd ChildProcess::take_stdin() { return std::move(state_->stdin_pipe); }
UniqueFd ChildProcess::take_stdout() { return std::move(state_->stdout_pipe); }
UniqueFd ChildProcess::take_stderr() { return std::move(state_->stderr_pipe); }
void ChildProcess::set_kill_on_release(bool on) { state_->kill_on_release = on; }

void ChildProcess::kill() {
    if (!state_ || state_->reaped) return;
    ::kill(-state_->pid, SIGKILL);
    if (!state_->status) ::kill(state_->pid, SIGKILL);
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for(
    std::chrono::milliseconds timeout) {
    if (!state_ || state_->reaped) return fail(std::make_error_code(std::errc::no_child_process));
    if (state_->status) return state_->status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: the child stays a zombie, so its group id stays reserved until released.
        if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) !=
            0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (info.si_pid == state_->pid) {
            state_->status = status_from(info);
            return state_->status;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::optional<ExitStatus>{};
        if (state_->pidfd.valid()) {
            pollfd p{state_->pidfd.get(), POLLIN, 0};
            int wait_ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
            if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return fail(last_error());
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
    for (;;) {
        auto status = wait_for(std::chrono::hours(24));
        if (!status) return fail(status.error());
        if (*status) return **status;
    }
}

ProcessGroupJob& ProcessGroupJob::operator=(ProcessGroupJob&& other) noexcept {
    if (this != &other) {
        close();
        group_ = std::exchange(other.group_, 0);
    }
    return *this;
}

void ProcessGroupJob::close() {
    if (group_ > 0) ::kill(-group_, SIGKILL);
    group_ = 0;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace veltra::platform
