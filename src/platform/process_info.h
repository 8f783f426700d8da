#pragma once
// Looking at a process the launcher did not necessarily start (the game after a restart):
// its start time, a handle that stays with the process, and whether it has ended.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::platform {

/// The process's start time as /proc/PID/stat gives it (clock ticks since boot): with the
/// process id it names one process for as long as the system runs. ENOENT when no such
/// process exists.
[[nodiscard]] SysResult<std::uint64_t> process_start_time(pid_t pid);

/// When this process started, on the system clock: its start time since boot (clock ticks,
/// so at most a tick early) moved onto the system clock as it reads now.
[[nodiscard]] SysResult<std::chrono::system_clock::time_point> own_start_time();

/// The start time field of one /proc/PID/stat text; nothing when the text is not of that form.
[[nodiscard]] std::optional<std::uint64_t> stat_start_time(std::string_view stat);

/// A handle of the process that keeps naming it even after its id is reused: a pidfd, or
/// where the system refuses pidfd_open (a kernel before 5.3, a sandbox's filter) the
/// process's /proc folder. ESRCH when no such process exists; EINVAL for a thread's id.
[[nodiscard]] SysResult<UniqueFd> open_process(pid_t pid);

/// Whether poll() on a handle from `open_process` tells when the process ends (a pidfd). A
/// /proc folder always polls as ready: its process's end is known only by `process_ended`.
[[nodiscard]] bool end_is_pollable(int process);

/// Whether the process of a handle from `open_process` has ended (a zombie counts as
/// ended). Does not wait.
[[nodiscard]] bool process_ended(int process);

}  // namespace veltra::platform
