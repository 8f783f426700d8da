#pragma once
// Faults the world injects into its answers, per host and path, for tests.

#include <chrono>
#include <cstddef>
#include <optional>

namespace veltra::devserver {

/// What goes wrong with an answer. Several may be combined; `status` wins over the rest.
struct Fault {
    /// Answer with this status and a short text body instead of the real answer.
    std::optional<int> status;
    /// Send the full Content-Length, then close the connection after this many body bytes.
    std::optional<std::size_t> cut_after;
    /// Announce this Content-Length instead of the real one. Shorter: only that many bytes
    /// are sent (a silently short body). Longer: the whole body, then the connection closes.
    std::optional<std::size_t> declared_length;
    /// Send the body at this rate (bytes per second, at least one byte every 100 ms).
    std::optional<std::size_t> bytes_per_second;
    /// Wait this long before answering at all (before the status line).
    std::chrono::milliseconds response_delay{0};
    /// Wait this long after the headers, before the first body byte.
    std::chrono::milliseconds body_delay{0};
    /// Send the body chunked, without a Content-Length.
    bool no_length = false;
    /// The fault applies to this many requests, then clears itself; 0 means every request.
    int times = 0;

    // Shorthands (designated initializers trip -Wmissing-field-initializers in g++ 12).
    static Fault with_status(int code, int times = 0) { return make(times, [&](Fault& f) { f.status = code; }); }
    static Fault cut(std::size_t after, int times = 0) { return make(times, [&](Fault& f) { f.cut_after = after; }); }
    static Fault wrong_length(std::size_t declared, int times = 0) {
        return make(times, [&](Fault& f) { f.declared_length = declared; });
    }
    static Fault slow(std::size_t rate, int times = 0) {
        return make(times, [&](Fault& f) { f.bytes_per_second = rate; });
    }
    static Fault without_length(int times = 0) { return make(times, [](Fault& f) { f.no_length = true; }); }
    static Fault late(std::chrono::milliseconds delay, int times = 0) {
        return make(times, [&](Fault& f) { f.response_delay = delay; });
    }
    static Fault stalled(std::chrono::milliseconds delay, int times = 0) {
        return make(times, [&](Fault& f) { f.body_delay = delay; });
    }

private:
    template <class Set>
    static Fault make(int times, Set set) {
        Fault fault;
        fault.times = times;
        set(fault);
        return fault;
    }
};

}  // namespace veltra::devserver
