#include "platform/process_info.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace veltra::platform {

namespace {

std::error_code errno_error(int value) {
    return {value, std::system_category()};
}

// The whole of a small text file of /proc: `name` below the open folder `at`, or a full path
// with AT_FDCWD. Below the folder of a process that is gone, ESRCH.
SysResult<std::string> read_proc_text(int at, const std::string& name) {
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return tl::unexpected(last_system_error());
    std::string text(4096, '\0');
    std::size_t used = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(last_system_error());
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        if (used == text.size()) text.resize(text.size() * 2);
    }
    text.resize(used);
    return text;
}

// Field `index` of a /proc/PID/stat text, counted from 0 after the name: "pid (name) state
// ppid ..."; the name may hold spaces and parentheses, so the fields are counted from the
// last ")". Nothing when the text is not of that form.
std::optional<std::string_view> stat_field(std::string_view stat, int index) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 0;; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == index) return rest.substr(0, end);
        rest.remove_prefix(end);
    }
}

// The answers of pidfd_open that speak of the process or of the system's means: its older
// way would meet the same. Any other may be about the call itself: a kernel without it
// (ENOSYS), or a sandbox's filter, which answers what its author chose (EPERM, EACCES...).
bool is_process_answer(int error) {
    return error == ESRCH || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The older way of `open_process`: the process's folder in /proc. Its descriptor stays bound
// to that process, not to its id: once the process is gone (reaped), nothing below it opens
// (ESRCH), even when the id names another process by then.
SysResult<UniqueFd> open_process_folder(pid_t pid) {
    if (pid <= 0) return tl::unexpected(errno_error(EINVAL));
    UniqueFd folder(
        ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return tl::unexpected(errno == ENOENT ? errno_error(ESRCH) : last_system_error());
    // /proc opens a thread's id too, which pidfd_open refuses (EINVAL): only the leader of a
    // thread group is a process.
    auto status = read_proc_text(folder.get(), "status");
    if (!status) return tl::unexpected(status.error());
    std::string_view rest(*status);
    const auto line = rest.find("\nTgid:");
    if (line == std::string_view::npos) {
        return tl::unexpected(std::make_error_code(std::errc::protocol_error));
    }
    rest.remove_prefix(line + 6);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    pid_t group = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), group).ec != std::errc()) {
        return tl::unexpected(std::make_error_code(std::errc::protocol_error));
    }
    if (group != pid) return tl::unexpected(errno_error(EINVAL));
    return folder;
}

}  // namespace

std::optional<std::uint64_t> stat_start_time(std::string_view stat) {
    // The start time is field 22, the 20th after the name.
    const auto field = stat_field(stat, 19);
    if (!field) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
    if (ec != std::errc() || ptr != field->data() + field->size()) return std::nullopt;
    return value;
}

SysResult<std::uint64_t> process_start_time(pid_t pid) {
    auto text = read_proc_text(AT_FDCWD, "/proc/" + std::to_string(pid) + "/stat");
    if (!text) return tl::unexpected(text.error());
    auto start = stat_start_time(*text);
    if (!start) return tl::unexpected(std::make_error_code(std::errc::protocol_error));
    return *start;
}

SysResult<std::chrono::system_clock::time_point> own_start_time() {
    auto ticks = process_start_time(::getpid());
    if (!ticks) return tl::unexpected(ticks.error());
    const long per_second = ::sysconf(_SC_CLK_TCK);
    timespec since_boot{};
    timespec wall{};
    if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &wall) != 0) {
        return tl::unexpected(last_system_error());
    }
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const auto started_after_boot =
        seconds(*ticks / static_cast<std::uint64_t>(per_second)) +
        nanoseconds(*ticks % static_cast<std::uint64_t>(per_second) * 1'000'000'000 /
                    static_cast<std::uint64_t>(per_second));
    const auto now_after_boot = seconds(since_boot.tv_sec) + nanoseconds(since_boot.tv_nsec);
    const auto now = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds(wall.tv_sec) +
                                                                        nanoseconds(wall.tv_nsec)));
    return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                     now_after_boot - started_after_boot);
}

SysResult<UniqueFd> open_process(pid_t pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));  // pidfds are close-on-exec
    if (is_process_answer(errno)) return tl::unexpected(last_system_error());
    return open_process_folder(pid);
}

bool end_is_pollable(int process) {
    struct stat status {};
    return ::fstat(process, &status) != 0 || !S_ISDIR(status.st_mode);
}

bool process_ended(int process) {
    if (!end_is_pollable(process)) {
        auto stat = read_proc_text(process, "stat");
        // Gone (reaped): nothing below its folder opens.
        if (!stat) return stat.error().value() == ESRCH || stat.error().value() == ENOENT;
        const auto state = stat_field(*stat, 0);
        return state && (*state == "Z" || *state == "X");
    }
    pollfd entry{process, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace veltra::platform
