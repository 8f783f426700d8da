#include "platform/process_info.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace veltra::platform {

std::optional<std::uint64_t> stat_start_time(std::string_view stat) {
    // "pid (name) state ppid ..."; the name may hold spaces and parentheses, so the fields
    // are counted from the last ")". The start time is field 22, the 20th after the name.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 0;; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 19) {
            std::uint64_t value = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
            if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
            return value;
        }
        rest.remove_prefix(end);
    }
}

SysResult<std::uint64_t> process_start_time(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    auto start = stat_start_time(text);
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
    if (fd < 0) return tl::unexpected(last_system_error());
    UniqueFd handle(static_cast<int>(fd));  // pidfds are close-on-exec
    return handle;
}

bool process_ended(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace veltra::platform
