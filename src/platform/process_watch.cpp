/*
 * Opens a handle on another process, names its executable, waits for its end, and searches /proc
 * for the processes that run a given file. `open` pairs the pid with the handle, and the
 * constructor settles whether that handle can be polled. `wait_for` goes by that answer: a poll
 * for the time left, or repeated looks with sleeps between.
 */
#include "platform/process_watch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include "platform/process_info.h"

namespace veltra::platform {

namespace {

// Without a pidfd nothing tells of the end of a process that is not ours: a wait for it looks
// this often.
constexpr std::chrono::milliseconds kOtherProcessLook{100};

}  // namespace

WatchedProcess::WatchedProcess(pid_t pid, UniqueFd handle)
    : pid_(pid), handle_(std::move(handle)), pollable_(end_is_pollable(handle_.get())) {}

tl::expected<WatchedProcess, std::error_code> WatchedProcess::open(pid_t pid) {
    if (pid <= 0) return tl::unexpected(std::make_error_code(std::errc::no_such_process));
    auto handle = open_process(pid);
    if (!handle) return tl::unexpected(handle.error());
    return WatchedProcess(pid, std::move(*handle));
}

tl::expected<std::filesystem::path, std::error_code> WatchedProcess::executable() const {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
    if (error) return tl::unexpected(error);
    return path;
}

tl::expected<bool, std::error_code> WatchedProcess::wait_for(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!pollable_) {
            // The process is looked at before the time is, so a zero timeout still gets a real
            // answer.
            if (process_ended(handle_.get())) return true;
            if (left.count() <= 0) return false;
            // Sleeping no longer than the time left keeps the deadline: a 250 ms wait looks at
            // about 0, 100, 200 and 250 ms.
            std::this_thread::sleep_for(std::min(left, kOtherProcessLook));
            continue;
        }
        pollfd entry{handle_.get(), POLLIN, 0};
        // poll takes a negative number as no limit, so time already over is passed as 0. After a
        // signal (EINTR) the loop works out `left` again from the fixed deadline, so interruptions
        // do not lengthen the wait.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return tl::unexpected(std::error_code(errno, std::system_category()));
    }
}

std::vector<pid_t> processes_running(const std::filesystem::path& executable) {
    std::vector<pid_t> found;
    std::error_code error;
    // The kernel's exe links hold resolved paths, so a wanted path that goes through a symlink
    // would match nothing without this.
    const auto wanted = std::filesystem::weakly_canonical(executable, error);
    if (error) return found;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        pid_t pid = 0;
        // The whole name must be a number: "1234" passes, "self" and "12a" do not.
        const auto [stop, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (bad != std::errc() || stop != name.data() + name.size() || pid == ::getpid()) continue;
        std::error_code link_error;
        const auto image = std::filesystem::read_symlink(it->path() / "exe", link_error);
        if (!link_error && image == wanted) found.push_back(pid);
    }
    return found;
}

}  // namespace veltra::platform
