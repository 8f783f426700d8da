#pragma once
// A descriptor another thread can make readable, so that one wait on descriptors (a child's
// end, say) also wakes for something that is no descriptor, such as a cancellation.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/unique_fd.h"

namespace veltra::platform {

class WakeEvent {
public:
    /// A fresh event that is not yet signalled (an eventfd, close-on-exec).
    [[nodiscard]] static tl::expected<WakeEvent, std::error_code> create();

    /// Readable from the first `signal` on.
    [[nodiscard]] int fd() const { return fd_.get(); }
    /// Makes `fd` readable. Any thread; never blocks.
    void signal() const;
    /// Whether `signal` has been called.
    [[nodiscard]] bool signalled() const;

private:
    explicit WakeEvent(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

/// Sleeps until one of `fds` is readable (or has hung up) or `timeout` is over; no timeout
/// waits without a limit. An interrupted or failed wait returns early: callers look again.
void wait_readable(std::initializer_list<int> fds, std::optional<std::chrono::milliseconds> timeout);

}  // namespace veltra::platform
