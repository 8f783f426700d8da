#include "game/java/java_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "game/errors.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"
#include "platform/thread_start.h"
#include "platform/wake_event.h"
#include "support/utf8.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kMaxLogLine = 65536;
constexpr std::size_t kMaxDetailChars = 180;
constexpr auto kReportInterval = 350ms;

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Reads lines from a pipe through one fixed buffer. With a stop descriptor, the stream
// ends once that is readable and the pipe has nothing more at hand.
class LineReader {
public:
    LineReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

    /// Reads up to and including the next line feed or the end of the stream; keeps at most
    /// `limit` bytes of it in `line` and tells in `overlong` whether more were there.
    GameResult<void> next(std::string& line, bool& overlong, std::size_t limit) {
        line.clear();
        overlong = false;
        for (;;) {
            if (pos_ == len_) {
                if (stop_fd_ >= 0) {
                    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
                    // Once stopped, only what the pipe holds right now is still read.
                    if (::poll(fds, stopped_ ? 1 : 2, stopped_ ? 0 : -1) < 0) {
                        if (errno == EINTR) continue;
                        return fail(io_error_to_game_error(last_error()));
                    }
                    if (fds[1].revents != 0) stopped_ = true;
                    if (fds[0].revents == 0) {
                        if (stopped_) return {};
                        continue;
                    }
                    // A writer that keeps writing after the stop gets one more buffer.
                    if (stopped_ && ++reads_after_stop_ > kReadsAfterStop) return {};
                }
                ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(io_error_to_game_error(last_error()));
                }
                if (n == 0) return {};
                pos_ = 0;
                len_ = static_cast<std::size_t>(n);
            }
            std::string_view rest(buffer_.data() + pos_, len_ - pos_);
            auto lf = rest.find('\n');
            std::string_view piece = lf == std::string_view::npos ? rest : rest.substr(0, lf + 1);
            pos_ += piece.size();
            std::size_t room = limit + 1 - std::min(line.size(), limit + 1);
            line.append(piece.substr(0, std::min(room, piece.size())));
            if (line.size() > limit) overlong = true;
            if (lf != std::string_view::npos) return {};
        }
    }

private:
    static constexpr int kReadsAfterStop = 128;  // 1 MiB: more than a pipe holds
    int fd_;
    int stop_fd_;
    bool stopped_ = false;
    int reads_after_stop_ = 0;
    std::array<char, kReadBuffer> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

}  // namespace

bool is_removed_from_java_children(std::string_view name) {
    const std::string upper = ascii_upper(name);
    if (upper == "JAVA_TOOL_OPTIONS" || upper == "JDK_JAVA_OPTIONS" || upper == "_JAVA_OPTIONS" ||
        upper == "CLASSPATH") {
        return true;
    }
    std::string_view u(upper);
    for (std::string_view prefix : {"AUTH_", "SMTP_", "MS_", "VELTRA_TEST_"}) {
        if (u.starts_with(prefix)) return true;
    }
    for (std::string_view suffix : {"_TOKEN", "_SECRET", "_PASSWORD"}) {
        if (u.ends_with(suffix)) return true;
    }
    return false;
}

platform::ChildCommand jvm_child_environment(const std::filesystem::path& java) {
    platform::ChildCommand command;
    command.program = java;
    for (auto& entry : platform::current_environment()) {
        std::string_view name(entry);
        name = name.substr(0, name.find('='));
        if (!is_removed_from_java_children(name)) command.environment.push_back(std::move(entry));
    }
    command.die_with_launcher = true;
    command.kill_on_release = true;
    return command;
}

GameResult<platform::ProcessGroupJob> assign_to_kill_job(platform::ChildProcess& child) {
    if (!child.has_handle()) {
        return fail(game_error(GameErrorKind::Invalid, "Нет дескриптора Java."));
    }
    return child.take_job();
}

GameResult<void> pump_process_output(int log_folder, const std::filesystem::path& log_path, platform::UniqueFd pipe,
                                     const ProgressReporter& progress, const std::string& status_text, int stop_fd) {
    // Without blocking: a FIFO at the log's name fails the open at once instead of holding it.
    platform::UniqueFd log(::openat(log_folder, log_path.filename().c_str(),
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644));
    if (!log.valid()) {
        const auto error = last_error();
        if (error == std::errc::too_many_symbolic_link_levels) return fail(link_in_managed_folder_error());
        return fail(io_error_to_game_error(error));
    }
    auto last_report = std::chrono::steady_clock::now() - 1s;
    LineReader reader(pipe.get(), stop_fd);
    std::string line;
    for (;;) {
        bool overlong = false;
        if (auto read = reader.next(line, overlong, kMaxLogLine); !read) return read;
        if (line.empty()) return {};  // end of the stream
        if (overlong) {
            line.resize(kMaxLogLine);
            line.push_back('\n');
        }
        const std::string text = to_valid_utf8(line);
        if (auto put = platform::write_all(log.get(), text); !put) return fail(io_error_to_game_error(put.error()));
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report > kReportInterval) {
            std::string detail(first_code_points(trim_unicode_space(text), kMaxDetailChars));
            report(progress, status_update(status_text, std::move(detail)));
            last_report = now;
        }
    }
}

GameResult<JavaToolOutcome> run_java_tool(platform::ChildCommand command, int log_folder,
                                          const std::filesystem::path& log_path, const ProgressReporter& progress,
                                          const std::string& status_text, const CancelSignal& cancel,
                                          std::optional<std::chrono::milliseconds> time_limit) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    command.stdout_mode = platform::ChildStream::Pipe;
    command.stderr_mode = platform::ChildStream::Pipe;
    // The job's host has to be there from the start here: a descendant started before the
    // child joined a job could leave it.
    command.job_host = true;
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(io_error_to_game_error(child.error()));
    auto job = assign_to_kill_job(*child);
    if (!job) return fail(job.error());
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    if (!out.valid() || !err.valid()) {
        return fail(game_error(GameErrorKind::Invalid, "Нет вывода процесса."));
    }

    // Set once the job is closed: the pumps then stop instead of waiting for streams that
    // something outside the job might still hold.
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop.valid()) return fail(io_error_to_game_error(last_error()));
    // The wait for the child sleeps until it ends, the time is over or the stop wakes it.
    auto woken = platform::WakeEvent::create();
    if (!woken) return fail(io_error_to_game_error(woken.error()));
    const auto stop_waker = cancel.add_waker([&event = *woken] { event.signal(); });

    // A pump that breaks off with a fault of its own (an exception out of the progress
    // reporter, no memory) ends as "Прерван сбор журнала." instead of ending the launcher.
    const auto pump = [&](GameResult<void>& result, platform::UniqueFd fd) {
        try {
            result = pump_process_output(log_folder, log_path, std::move(fd), progress, status_text, stop.get());
        } catch (...) {
            result = fail(game_error(GameErrorKind::Invalid, "Прерван сбор журнала."));
        }
    };
    GameResult<void> out_result, err_result;
    auto out_pump = platform::start_thread([&, fd = std::move(out)]() mutable { pump(out_result, std::move(fd)); });
    auto err_pump = platform::start_thread([&, fd = std::move(err)]() mutable { pump(err_result, std::move(fd)); });

    const auto deadline = time_limit ? std::chrono::steady_clock::now() + *time_limit
                                     : std::chrono::steady_clock::time_point::max();
    std::optional<platform::ExitStatus> status;
    std::optional<GameError> failure;
    // A stream without its pump would stall the tool: it is ended at once, like a tool
    // that cannot be started.
    if (!out_pump || !err_pump) failure = io_error_to_game_error(!out_pump ? out_pump.error() : err_pump.error());
    while (!failure) {
        if (cancel.is_cancelled()) {
            failure = cancelled_error();
            break;
        }
        auto waited = child->wait_for(0ms);
        if (!waited) {
            failure = io_error_to_game_error(waited.error());
            break;
        }
        if (*waited) {
            status = **waited;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::optional<std::chrono::milliseconds> left;
        if (time_limit) left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        platform::wait_readable({child->exit_fd(), woken->fd()}, left);
    }
    // Closing the job ends whatever is left of the tree, which also ends both streams.
    job->close();
    const std::uint64_t one = 1;
    (void)!::write(stop.get(), &one, sizeof one);
    if (!status) (void)child->wait();
    if (err_pump) err_pump->join();
    if (out_pump) out_pump->join();
    // A pump's failure stands in for whatever ended the wait: the log is incomplete.
    if (!err_result) return fail(err_result.error());
    if (!out_result) return fail(out_result.error());
    if (failure) return fail(*failure);
    return JavaToolOutcome{status};
}

}  // namespace veltra::game
