/*
 * Wraps an eventfd as a flag that stays set, and waits on several descriptors with one poll.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/fs_ops.h"

namespace veltra::platform {

tl::expected<WakeEvent, std::error_code> WakeEvent::create() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return tl::unexpected(last_system_error());
    return WakeEvent(std::move(fd));
}

void WakeEvent::signal() const {
    const std::uint64_t one = 1;
    // Only a counter at its limit refuses (EAGAIN), and that one is readable already.
    (void)!::write(fd_.get(), &one, sizeof one);
}

// The zero timeout makes this a look without waiting, and the counter is not read, so the event
// stays signalled.
bool WakeEvent::signalled() const {
    pollfd ready{fd_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

void wait_readable(std::initializer_list<int> fds, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> watched;
    for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
    int limit = -1;
    // poll takes a negative limit as endless, so a negative timeout becomes 0, and one too long
    // for an int becomes INT_MAX.
    if (timeout) limit = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, INT_MAX));
    (void)::poll(watched.data(), watched.size(), limit);
}

}  // namespace veltra::platform
