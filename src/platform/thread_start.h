#pragma once
// The one door through which the launcher starts a thread. `std::thread` throws when the
// system refuses a thread; here the refusal is a value, so every caller answers it on its
// own error road and none can end the process.

#include <system_error>
#include <thread>
#include <utility>

#include <tl/expected.hpp>

namespace veltra::platform {

/// Asked before each start: a non-empty code refuses that start with this code, as if the
/// system had. The program sets none; a test sets one to try every caller's refusal road.
using ThreadStartRefusal = std::error_code (*)();

/// Sets the refusal for every later start of the process (nullptr: none). Any thread.
void set_thread_start_refusal(ThreadStartRefusal refusal);

/// The refusal's answer for the next start; empty when none is set or it lets the start go.
[[nodiscard]] std::error_code refused_thread_start();

/// Starts a thread running `body` (which may be move-only). The system's refusal (EAGAIN: no
/// more threads or no memory for a stack) comes back as its error code, whose `message()` is
/// the system's text; `body` is then not run, and what it holds is released. Any thread.
template <class Body>
[[nodiscard]] tl::expected<std::thread, std::error_code> start_thread(Body&& body) {
    if (const std::error_code refused = refused_thread_start()) return tl::unexpected(refused);
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        return tl::unexpected(error.code());
    }
}

}  // namespace veltra::platform
