#pragma once
// Whether a thread sleeps while it waits: the kernel counts each time a thread gives up the
// processor of its own accord (a wait, a sleep). A thread that waits for an event adds none
// while nothing happens; one that polls adds one per period.

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

namespace veltra::test {

/// The voluntary context switches of thread `tid` of this process so far; 0 when unknown.
inline std::uint64_t thread_sleeps(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(kKey)) continue;
        const auto digits = line.find_first_of("0123456789");
        std::uint64_t count = 0;
        if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), count);
        return count;
    }
    return 0;
}

/// How many times thread `tid` slept while `wait` ran.
template <typename Wait>
std::uint64_t sleeps_during(pid_t tid, Wait&& wait) {
    const std::uint64_t before = thread_sleeps(tid);
    std::forward<Wait>(wait)();
    return thread_sleeps(tid) - before;
}

/// A call that runs on a thread of its own, so that its sleeps can be counted while it waits.
template <typename Result>
struct WaitingCall {
    pid_t tid = 0;
    std::future<Result> result;
};

/// Starts `call` on a new thread; returns once that thread runs.
template <typename Call>
WaitingCall<std::invoke_result_t<Call&>> start_waiting_call(Call call) {
    std::promise<pid_t> started;
    auto tid = started.get_future();
    auto result = std::async(std::launch::async,
                             [call = std::move(call), started = std::move(started)]() mutable {
                                 started.set_value(::gettid());
                                 return call();
                             });
    return {tid.get(), std::move(result)};
}

/// Whether only the stop wakes the waiting call: it sleeps through `quiet` without waking more
/// than twice, and `stop` then ends it within a second. Empty when so, else what was seen.
template <typename Result, typename Stop>
std::string stop_alone_wakes(WaitingCall<Result>& call, Stop stop,
                             std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
    std::future_status waited{};
    const auto sleeps = sleeps_during(call.tid, [&] { waited = call.result.wait_for(quiet); });
    if (waited != std::future_status::timeout) return "the call ended before the stop";
    if (sleeps > 2) {
        return "the wait woke " + std::to_string(sleeps) + " times while nothing happened";
    }
    const auto stopped_at = std::chrono::steady_clock::now();
    stop();
    if (call.result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return "the stop did not end the wait within 10 s";
    }
    const auto took = std::chrono::steady_clock::now() - stopped_at;
    if (took >= std::chrono::seconds(1)) {
        return "the stop ended the wait after " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
               " ms";
    }
    return {};
}

}  // namespace veltra::test
