#pragma once
// Child processes: started in a process group of their own, optionally tied to the
// launcher's life, killed and reaped when the launcher lets go of them.
//
// Every child is forked from one thread that lives as long as the launcher, because the
// kernel's parent-death signal fires when the *thread* that forked the child ends, not the
// process.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"
#include "support/result.h"

namespace veltra::platform {

/// Where a standard stream of the child goes.
enum class ChildStream {
    Inherit,  ///< the launcher's own stream
    Pipe,     ///< a pipe the launcher reads (or writes, for standard input)
    Null,     ///< /dev/null
    File,     ///< a file opened for appending (created when missing); output streams only
    Descriptor,  ///< a duplicate of a descriptor the caller holds (`*_descriptor`)
};

/// Everything needed to start one child. A value; consumed by `ChildProcess::start`.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    /// The child's whole environment as NAME=value entries (not merged with ours).
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> working_directory;
    ChildStream stdin_mode = ChildStream::Inherit;
    ChildStream stdout_mode = ChildStream::Inherit;
    ChildStream stderr_mode = ChildStream::Inherit;
    std::filesystem::path stdout_file;  ///< with ChildStream::File
    std::filesystem::path stderr_file;  ///< with ChildStream::File
    /// With ChildStream::Descriptor: borrowed descriptors, open until `start` returns; the
    /// child gets its own duplicate of each (sharing the open file, its offset and locks).
    int stdin_descriptor = -1;
    int stdout_descriptor = -1;
    int stderr_descriptor = -1;
    /// The child gets SIGKILL when the launcher ends (PR_SET_PDEATHSIG).
    bool die_with_launcher = false;
    /// Destroying the `ChildProcess` before the child was waited for kills its process group.
    bool kill_on_release = true;
    /// The child runs under a small job host: a process of ours that is the subreaper of
    /// everything the child starts (PR_SET_CHILD_SUBREAPER), so no descendant escapes the
    /// job, `setsid` or not. The host reports the child's end, keeps reaping, and when the
    /// job closes (or the launcher ends) kills and reaps that whole set, then ends. Such a
    /// child is always killed on release; `pid()` is the host's (the group's) id.
    bool job_host = false;
};

class ProcessGroupJob;

/// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    bool signalled = false;
    int code = 0;  ///< exit code, or the signal number when `signalled`

    [[nodiscard]] bool success() const { return !signalled && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

/// The launcher's handle of one started child; the child leads a process group of its own
/// (its pid is the group id). Move-only. Not thread-safe: one owner thread at a time.
///
/// The child stays unreaped (a zombie) after `wait` observed its end until this object is
/// destroyed, so its process group id cannot be reused while a `ProcessGroupJob` may still
/// signal it: close the job before releasing the child.
class ChildProcess {
public:
    /// Forks and executes the command. Fails with the errno of the step that failed
    /// (opening a file, forking, or executing the program).
    static Result<ChildProcess, std::error_code> start(ChildCommand command);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// With kill on release and a child not yet seen to end: kills its group, then reaps.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const;
    /// False once the child was reaped (or this object was moved from).
    [[nodiscard]] bool has_handle() const;
    /// A descriptor that becomes readable when the child ends, for poll(): a pidfd, under a
    /// job host the host's report, where pidfd_open is refused a watch's (`ChildEndWatch`).
    [[nodiscard]] int exit_fd() const;

    /// Takes the pipe ends (invalid when the stream was not a pipe or was taken already).
    UniqueFd take_stdin();
    UniqueFd take_stdout();
    UniqueFd take_stderr();

    /// Blocks until the child ends.
    Result<ExitStatus, std::error_code> wait();
    /// Waits up to `timeout`; nothing when the child is still running then.
    Result<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds timeout);
    /// SIGKILL to the child's process group (under a job host: to the host's whole set);
    /// the child is reaped later (wait or destructor).
    void kill();
    void set_kill_on_release(bool on);
    /// The job that owns the child's process group (under a job host: the host's whole
    /// set). Taken once; later calls give an empty job.
    ProcessGroupJob take_job();

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    Result<std::optional<ExitStatus>, std::error_code> wait_for_hosted(
        std::chrono::steady_clock::time_point deadline);
    std::unique_ptr<State> state_;
};

/// Kill-on-close ownership of a child's process group (the child and every process it
/// started that stayed in the group). Move-only; closing (or destroying) sends SIGKILL to
/// the group. Closing twice does nothing.
///
/// The job of a child under a job host (`ChildCommand::job_host`) holds the host's control
/// pipe instead: closing it has the host kill and reap every descendant, wherever its
/// session or group, and returns once the host has ended (SIGKILL to the group after a
/// few seconds if it has not).
class ProcessGroupJob {
public:
    ProcessGroupJob() = default;
    explicit ProcessGroupJob(pid_t group) : group_(group) {}
    ProcessGroupJob(pid_t group, UniqueFd host_control, UniqueFd host_exit)
        : group_(group), host_control_(std::move(host_control)), host_exit_(std::move(host_exit)) {}
    ProcessGroupJob(ProcessGroupJob&& other) noexcept
        : group_(std::exchange(other.group_, 0)),
          host_control_(std::move(other.host_control_)),
          host_exit_(std::move(other.host_exit_)) {}
    ProcessGroupJob& operator=(ProcessGroupJob&& other) noexcept;
    ProcessGroupJob(const ProcessGroupJob&) = delete;
    ProcessGroupJob& operator=(const ProcessGroupJob&) = delete;
    ~ProcessGroupJob() { close(); }

    [[nodiscard]] pid_t group() const { return group_; }
    void close();

private:
    pid_t group_ = 0;
    UniqueFd host_control_;  // the host ends its set when this closes
    UniqueFd host_exit_;     // the host's pidfd, or a pipe only it holds: ready once it has ended
};

/// The launcher's current environment as NAME=value entries.
std::vector<std::string> current_environment();

/// A close-on-exec duplicate of `descriptor` (sharing its open file, offset and locks),
/// numbered above the standard streams so a child's redirections never overwrite it.
[[nodiscard]] Result<UniqueFd, std::error_code> duplicate_descriptor(int descriptor);

}  // namespace veltra::platform
