#pragma once
// Java children: the probe, the NeoForge processors and the game all start Java from one
// command made by `jvm_child_environment` — a copy of the launcher's environment without
// the variables that change how the JVM starts or that carry credentials and test
// settings, in a process group of its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/cancel.h"
#include "game/progress.h"
#include "game/error.h"
#include "platform/process.h"

namespace veltra::game {

/// The command for running `java`: no arguments, the filtered environment, standard streams
/// inherited, the working folder inherited, no job, killed with the launcher (parent-death
/// signal) and killed when its `ChildProcess` is released before it was waited for. The game
/// launch switches both `die_with_launcher` and `kill_on_release` off; `run_java_tool` adds
/// the job. Cannot fail.
[[nodiscard]] platform::ChildCommand jvm_child_environment(const std::filesystem::path& java);

/// True when a variable of this name is kept from Java children (compared in ASCII upper
/// case): the four Java option variables, CLASSPATH, and names marked as credentials or
/// test settings.
[[nodiscard]] bool is_removed_from_java_children(std::string_view name);

/// Puts the started child under a kill-on-close job. The caller keeps the job while the
/// child runs and closes it (before releasing the child) when done: closing kills every
/// process left of the child's tree (for a child under a job host, every descendant,
/// `setsid` or not). Fails with kind `Invalid`, "Нет дескриптора Java." when the child was
/// already reaped.
[[nodiscard]] GameResult<platform::ProcessGroupJob> assign_to_kill_job(
    platform::ChildProcess& child);

/// Copies one output stream of a child, line by line, into the step log (opened for
/// appending, created when missing) until the stream ends; shows the latest line as the
/// detail of a progress report with `status_text` at most every 350 ms. Lines longer than
/// 65,536 bytes are cut; invalid UTF-8 becomes U+FFFD. Blocks the calling thread; run one
/// per stream on threads of their own. Errors of the log or the pipe through
/// `io_error_to_game_error`. With `stop_fd` (an eventfd or pipe), the copy also ends once
/// that becomes readable and what the stream holds then is copied: a stream that a process
/// outside the job still holds open cannot keep it waiting.
/// The step log is the file of `log_path`'s last name in the open folder `log_folder` (the path
/// names it in messages), never reached through a link at that name (the link refusal).
[[nodiscard]] GameResult<void> pump_process_output(int log_folder, const std::filesystem::path& log_path,
                                                   platform::UniqueFd pipe, const ProgressReporter& progress,
                                                   const std::string& status_text, int stop_fd = -1);

/// How a Java tool run ended.
struct JavaToolOutcome {
    /// The child's exit status; nothing when the time limit passed and the child was killed.
    std::optional<platform::ExitStatus> status;
};

/// Runs a tool child to its end the way the NeoForge processors run: the command (made by
/// `jvm_child_environment` plus the caller's arguments and working folder) gets piped
/// output, a kill-on-close job and two output pumps into `log_path`; waits for the child
/// under `time_limit` (none: no limit) and the cancel signal, then closes the job (so no
/// grandchild survives) and waits for the pumps.
/// Errors: `Cancelled` (child killed), the start failure as a file error
/// (`io_error_to_game_error`), "Нет вывода процесса." (kind `Invalid`) when a pipe is
/// missing, a pump's failure (in place of any other outcome; "Прерван сбор журнала." when a
/// pump broke off).
/// The step log lies in the open folder `log_folder`, as `pump_process_output` writes it.
[[nodiscard]] GameResult<JavaToolOutcome> run_java_tool(
    platform::ChildCommand command, int log_folder, const std::filesystem::path& log_path,
    const ProgressReporter& progress, const std::string& status_text, const CancelSignal& cancel,
    std::optional<std::chrono::milliseconds> time_limit);

}  // namespace veltra::game
