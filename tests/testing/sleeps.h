#pragma once
// Whether a thread sleeps while it waits: the kernel counts each time a thread gives up the
// processor of its own accord (a wait, a sleep). A thread that waits for an event adds none
// while nothing happens; one that polls adds one per period.

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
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

}  // namespace veltra::test
