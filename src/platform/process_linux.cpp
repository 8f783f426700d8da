#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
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

#include "platform/child_end_watch.h"
#include "platform/process.h"
#include "platform/thread_start.h"

extern char** environ;

namespace veltra::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The descriptor limit, read before a fork for `close_descriptors_from`.
int descriptor_limit() {
    rlimit limit{};
    constexpr rlim_t kKernelMost = 1 << 20;  // the kernel's default ceiling (fs.nr_open)
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > kKernelMost) return kKernelMost;
    return static_cast<int>(limit.rlim_cur);
}

// Closes every descriptor from `first` on, or with `on_exec` marks each close-on-exec: in one
// close_range call, or where a kernel or a sandbox refuses it (a kernel before 5.11 refuses
// the close-on-exec flag), one by one below `limit`. Async-signal-safe, for between fork and
// exec.
void close_descriptors_from(unsigned first, bool on_exec, int limit) {
    const unsigned flags = on_exec ? 4U /* CLOSE_RANGE_CLOEXEC */ : 0U;
    if (::syscall(SYS_close_range, first, ~0U, flags) == 0) return;
    for (int fd = static_cast<int>(first); fd < limit; ++fd) {
        if (on_exec) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        } else {
            ::close(fd);
        }
    }
}

// Forks every child. The thread starts with the first child and ends when the launcher
// ends (static destruction); children started with the parent-death signal are then
// killed by the kernel, which is what "dies with the launcher" means on Linux.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner spawner;
        return spawner;
    }

    /// Runs the job on the spawner thread and returns when it is done; the system's refusal
    /// of that thread when it is not running yet (the job is then not run).
    std::error_code run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                // Shutting down: there is no long-lived thread left to fork from.
                task();
                return {};
            }
            if (!thread_.joinable()) {
                // A child of a short-lived thread would get its death signal when that thread
                // ends, so without this thread no child is started; the next start tries again.
                auto thread = start_thread([this] { loop(); });
                if (!thread) return thread.error();
                thread_ = std::move(*thread);
            }
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.wait();
        return {};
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
    Spawner() = default;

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
                                                const std::filesystem::path& file, int descriptor = -1) {
    StreamEnds ends;
    switch (mode) {
        case ChildStream::Descriptor: {
            auto fd = duplicate_descriptor(descriptor);
            if (!fd) return fail(fd.error());
            ends.child = std::move(*fd);
            break;
        }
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

ExitStatus status_from(int code, int status) {
    if (code == CLD_EXITED) return ExitStatus{false, status};
    return ExitStatus{true, status};
}

ExitStatus status_from(const siginfo_t& info) { return status_from(info.si_code, info.si_status); }

// ---- The job host. It runs in a forked copy of the launcher that never executes another
// program, so, as between fork and exec, it makes raw system calls only: no allocation,
// no locks.

// The parent's id from /proc/PID/stat ("pid (name) state ppid ..."); -1 when unreadable.
pid_t parent_of(int proc_dir, const char* pid_name) {
    char path[64];
    std::size_t at = 0;
    for (const char* c = pid_name; *c != '\0' && at < 40; ++c) path[at++] = *c;
    for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
    path[at] = '\0';
    const int fd = ::openat(proc_dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    // The name may hold anything, ")" too: the fields follow the last ")".
    ssize_t close_paren = n - 1;
    while (close_paren >= 0 && text[close_paren] != ')') --close_paren;
    ssize_t i = close_paren + 1;
    if (close_paren < 0 || i + 3 > n) return -1;
    i += 3;  // " S "
    pid_t parent = 0;
    bool digits = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        parent = parent * 10 + (text[i] - '0');
        digits = true;
    }
    return digits ? parent : -1;
}

// Sends SIGKILL to every child of this process.
void kill_own_children(pid_t self) {
    const int proc_dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_dir < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        const ssize_t n = ::getdents64(proc_dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            pid_t pid = 0;
            bool numeric = entry->d_name[0] != '\0';
            for (const char* c = entry->d_name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                pid = pid * 10 + (*c - '0');
            }
            if (numeric && pid != self && parent_of(proc_dir, entry->d_name) == self) {
                ::kill(pid, SIGKILL);
            }
        }
    }
    ::close(proc_dir);
}

// SIGCHLD as a descriptor, blocked so that it is only ever read from there; -1 when refused.
int child_signal_fd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// The host's life once the child `child` is started: fd 0 is the control pipe (its end
// closes when the job closes or the launcher ends), fd 1 the pipe that receives the
// child's end as two ints (si_code, si_status), fd 3 a pipe that nothing but the host holds,
// whose end tells the launcher that the host has ended where it has no pidfd of it. Every
// descendant that loses its parent is reparented here (the host is their subreaper) and
// reaped as it ends.
[[noreturn]] void run_job_host(pid_t child) {
    const pid_t self = ::getpid();
    ::signal(SIGPIPE, SIG_IGN);  // the launcher may have stopped listening
    // The child's end wakes the host: its pidfd, or where pidfd_open is refused SIGCHLD, which
    // also tells of every adopted descendant's end.
    int child_exit = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const bool by_signal = child_exit < 0;
    if (by_signal) child_exit = child_signal_fd();
    bool reported = false;
    // Reaps every descendant that has ended; false once none is left.
    const auto reap = [&](int flags) {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | flags) != 0) {
                if (errno == EINTR) continue;
                return errno != ECHILD;
            }
            if (info.si_pid == 0) return true;
            if (info.si_pid == child && !reported) {
                const int status[2] = {info.si_code, info.si_status};
                ssize_t ignored = ::write(1, status, sizeof status);
                (void)ignored;
                ::close(1);
                reported = true;
            }
        }
    };
    (void)reap(WNOHANG);  // an end before SIGCHLD was blocked left no signal to read
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {child_exit, POLLIN, 0}};
        // A pidfd stays readable once its child has ended: it is left out then. Adopted
        // descendants have none, so on that road (and without either descriptor) the host
        // also looks every 100 ms.
        ::poll(fds, child_exit < 0 || (reported && !by_signal) ? 1 : 2, 100);
        if (by_signal && fds[1].revents != 0) {
            signalfd_siginfo taken;
            while (::read(child_exit, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
            }
        }
        (void)reap(WNOHANG);
        if (fds[0].revents != 0) break;
    }
    // The job is closed: kill every child; the children of the killed are reparented here
    // before their parent can be reaped, so the loop ends only when the whole set is gone.
    for (;;) {
        kill_own_children(self);
        if (!reap(WNOHANG)) break;
        ::poll(nullptr, 0, 2);
    }
    ::_exit(0);
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;  // under a job host: the host's
    UniqueFd pidfd;
    bool hosted = false;
    UniqueFd host_control;  // held until the job is taken or this ends
    UniqueFd host_status;   // the host writes the child's end here
    UniqueFd host_life;     // without a pidfd of the host: hangs up when the host has ended
    std::unique_ptr<ChildEndWatch> end_watch;  // without a pidfd of a plain child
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
    state_->end_watch.reset();  // before a reap: the watch never asks about a reusable id
    if (state_->hosted) {
        // Ends the host's whole set (unless a job holds the control pipe: then it does).
        state_->host_control.reset();
    } else if (!state_->status) {
        if (!state_->kill_on_release) return;  // left running on purpose
        ::kill(-state_->pid, SIGKILL);
        ::kill(state_->pid, SIGKILL);
    }
    while (::waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Result<ChildProcess, std::error_code> ChildProcess::start(ChildCommand command) {
    auto in = open_stream(command.stdin_mode, true, {}, command.stdin_descriptor);
    if (!in) return fail(in.error());
    auto out = open_stream(command.stdout_mode, false, command.stdout_file, command.stdout_descriptor);
    if (!out) return fail(out.error());
    auto err = open_stream(command.stderr_mode, false, command.stderr_file, command.stderr_descriptor);
    if (!err) return fail(err.error());
    auto report = make_pipe();
    if (!report) return fail(report.error());
    const bool hosted = command.job_host;
    Pipe control, status_pipe, life;
    if (hosted) {
        auto made_control = make_pipe();
        if (!made_control) return fail(made_control.error());
        auto made_status = make_pipe();
        if (!made_status) return fail(made_status.error());
        auto made_life = make_pipe();
        if (!made_life) return fail(made_life.error());
        control = std::move(*made_control);
        status_pipe = std::move(*made_status);
        life = std::move(*made_life);
    }
    const int control_fd = control.read.get(), status_fd = status_pipe.write.get(),
              life_fd = life.write.get();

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
    const int limit = descriptor_limit();

    pid_t pid = -1;
    int fork_errno = 0;
    const std::error_code spawner = Spawner::instance().run([&] {
        pid = ::fork();
        if (pid < 0) {
            fork_errno = errno;
            return;
        }
        if (pid > 0) return;
        // The child, or under a job host first the host.
        ::setpgid(0, 0);
        if (hosted) {
            // The host needs no death signal: its control pipe ends with the launcher, and
            // then it ends the whole set before it goes.
            if (::getppid() != launcher) ::_exit(127);  // the launcher is already gone
            if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) child_exit_with_errno(report_fd);
            const pid_t host = ::getpid();
            const pid_t child = ::fork();
            if (child < 0) child_exit_with_errno(report_fd);
            if (child > 0) {
                // Keep only the control pipe (as 0), the status pipe (as 1) and the life pipe
                // (as 3). The child drops its copy of the last on exec.
                const int kept_control = ::fcntl(control_fd, F_DUPFD, 10);
                const int kept_status = ::fcntl(status_fd, F_DUPFD, 10);
                const int kept_life = ::fcntl(life_fd, F_DUPFD, 10);
                if (kept_control < 0 || kept_status < 0 || kept_life < 0 ||
                    ::dup2(kept_control, 0) < 0 || ::dup2(kept_status, 1) < 0 ||
                    ::dup2(kept_life, 3) < 0) {
                    ::kill(child, SIGKILL);
                    child_exit_with_errno(report_fd);
                }
                ::close(2);
                close_descriptors_from(4, false, limit);
                run_job_host(child);
            }
            // The child dies with its host.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_exit_with_errno(report_fd);
            if (::getppid() != host) ::_exit(127);
        } else if (die_with_parent) {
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
        close_descriptors_from(3, true, limit);
        ::execve(argv[0], argv.data(), envp.data());
        child_exit_with_errno(report_fd);
    });
    if (spawner) return fail(spawner);
    if (pid < 0) return fail(std::error_code(fork_errno, std::generic_category()));
    ::setpgid(pid, pid);  // also from here, so the group exists whoever runs first

    report->write.reset();
    in->child.reset();
    out->child.reset();
    err->child.reset();
    control.read.reset();
    status_pipe.write.reset();
    life.write.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        control.write.reset();  // a host then ends what it started
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(std::error_code(child_errno, std::generic_category()));
    }

    auto state = std::make_unique<State>();
    state->pid = pid;
    state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Where pidfd_open is refused, the older ways stand in: for a job host a pipe that hangs
    // up when it ends, for a plain child a watch of its end, so that `exit_fd` still fires.
    if (!state->pidfd.valid() && hosted) state->host_life = std::move(life.read);
    if (!state->pidfd.valid() && !hosted) {
        auto watch = ChildEndWatch::start(pid);
        if (!watch) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return fail(watch.error());
        }
        state->end_watch = std::move(*watch);
    }
    state->stdin_pipe = std::move(in->parent);
    state->stdout_pipe = std::move(out->parent);
    state->stderr_pipe = std::move(err->parent);
    state->kill_on_release = command.kill_on_release || hosted;
    state->hosted = hosted;
    state->host_control = std::move(control.write);
    state->host_status = std::move(status_pipe.read);
    return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }
bool ChildProcess::has_handle() const { return state_ && !state_->reaped; }
int ChildProcess::exit_fd() const {
    if (!state_) return -1;
    if (state_->hosted) return state_->host_status.get();
    return state_->end_watch ? state_->end_watch->fd() : state_->pidfd.get();
}
UniqueFd ChildProcess::take_stdin() { return std::move(state_->stdin_pipe); }
UniqueFd ChildProcess::take_stdout() { return std::move(state_->stdout_pipe); }
UniqueFd ChildProcess::take_stderr() { return std::move(state_->stderr_pipe); }
void ChildProcess::set_kill_on_release(bool on) { state_->kill_on_release = on; }

ProcessGroupJob ChildProcess::take_job() {
    if (!state_ || state_->reaped) return ProcessGroupJob();
    if (!state_->hosted) return ProcessGroupJob(state_->pid);
    if (!state_->host_control.valid()) return ProcessGroupJob();
    UniqueFd host_exit = std::move(state_->host_life);
    if (state_->pidfd.valid()) host_exit.reset(::fcntl(state_->pidfd.get(), F_DUPFD_CLOEXEC, 0));
    return ProcessGroupJob(state_->pid, std::move(state_->host_control), std::move(host_exit));
}

void ChildProcess::kill() {
    if (!state_ || state_->reaped) return;
    if (state_->hosted) {
        state_->host_control.reset();  // a job that holds it kills when it closes
        return;
    }
    ::kill(-state_->pid, SIGKILL);
    if (!state_->status) ::kill(state_->pid, SIGKILL);
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for(
    std::chrono::milliseconds timeout) {
    if (!state_ || state_->reaped) return fail(std::make_error_code(std::errc::no_child_process));
    if (state_->status) return state_->status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (state_->hosted) return wait_for_hosted(deadline);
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
        // `start` made sure there is one: the pidfd or the watch's descriptor.
        pollfd p{exit_fd(), POLLIN, 0};
        int wait_ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
        if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return fail(last_error());
    }
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
    for (;;) {
        auto status = wait_for(std::chrono::hours(24));
        if (!status) return fail(status.error());
        if (*status) return **status;
    }
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for_hosted(
    std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{state_->host_status.get(), POLLIN, 0};
        const int wait_ms =
            left.count() <= 0 ? 0 : (left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count()));
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (ready == 0) return std::optional<ExitStatus>{};
        int status[2] = {0, 0};
        ssize_t n;
        do {
            n = ::read(state_->host_status.get(), status, sizeof status);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof status)) {
            state_->status = status_from(status[0], status[1]);
            return state_->status;
        }
        // The host ended without a word (killed from outside): its own end stands in.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) return fail(last_error());
        }
        state_->status = status_from(info);
        return state_->status;
    }
}

ProcessGroupJob& ProcessGroupJob::operator=(ProcessGroupJob&& other) noexcept {
    if (this != &other) {
        close();
        group_ = std::exchange(other.group_, 0);
        host_control_ = std::move(other.host_control_);
        host_exit_ = std::move(other.host_exit_);
    }
    return *this;
}

void ProcessGroupJob::close() {
    if (host_control_.valid()) {
        host_control_.reset();  // the host now kills and reaps its whole set, then ends
        bool ended = false;
        if (host_exit_.valid()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{host_exit_.get(), POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
                if (ready > 0) {
                    ended = true;
                    break;
                }
                if (ready < 0 && errno != EINTR) break;
            }
        }
        host_exit_.reset();
        if (!ended && group_ > 0) ::kill(-group_, SIGKILL);
        group_ = 0;
        return;
    }
    if (group_ > 0) ::kill(-group_, SIGKILL);
    group_ = 0;
}

Result<UniqueFd, std::error_code> duplicate_descriptor(int descriptor) {
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fail(last_error());
    return UniqueFd(fd);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace veltra::platform
