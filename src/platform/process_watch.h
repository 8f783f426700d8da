#pragma once
// Another process, watched by a handle that stays with it (`open_process`): its executable
// and its end. Used by the updater to wait for the launcher it replaces and by the uninstall
// step to find running launchers.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "platform/unique_fd.h"

namespace veltra::platform {

class WatchedProcess {
public:
    /// Opens the process by id (`open_process`); a missing process is the system's error
    /// (ESRCH).
    [[nodiscard]] static tl::expected<WatchedProcess, std::error_code> open(pid_t pid);

    /// The process's executable (/proc/PID/exe, resolved).
    [[nodiscard]] tl::expected<std::filesystem::path, std::error_code> executable() const;
    /// Readable once the process has ended (its pidfd), for a wait on several descriptors;
    /// -1 where the system refused pidfd_open: nothing then tells of the end, and a waiter
    /// looks again at an interval of its own.
    [[nodiscard]] int fd() const { return pollable_ ? handle_.get() : -1; }
    /// Waits up to `timeout` for the process to end; true when it has ended. Without a pidfd
    /// it looks every 100 ms.
    [[nodiscard]] tl::expected<bool, std::error_code> wait_for(std::chrono::milliseconds timeout) const;

private:
    WatchedProcess(pid_t pid, UniqueFd handle);
    pid_t pid_ = 0;
    UniqueFd handle_;
    bool pollable_ = true;
};

/// Ids of the processes other than this one whose executable is `executable` (compared as
/// canonical paths).
[[nodiscard]] std::vector<pid_t> processes_running(const std::filesystem::path& executable);

}  // namespace veltra::platform
