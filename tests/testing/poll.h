#pragma once
// Waiting for something a test cannot be told about (a file, a process's end, another
// program's state): checked again and again, up to a limit.

#include <chrono>
#include <thread>

namespace veltra::test {

/// Checks `done` every 20 ms until it holds or `limit` has passed; whether it held. The caller
/// says on failure what it saw last.
template <typename Done>
bool poll_until(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace veltra::test
