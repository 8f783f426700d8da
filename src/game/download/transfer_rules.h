#pragma once
// The rules every request of the download side shares: how often it is tried, the pause
// between tries, how much of an error reply is read, and byte counts that cannot wrap.

#include <chrono>
#include <cstdint>
#include <limits>

namespace veltra::game {

/// Tries of one request before a network failure is final; the pause before the second try
/// doubles before each later one.
inline constexpr int kTransferAttempts = 3;
inline constexpr std::chrono::milliseconds kTransferFirstPause{500};

/// An error reply's body is read and dropped, up to this size, so its connection can serve
/// the next request.
inline constexpr std::uint64_t kDroppedBodyLimit = 1024 * 1024;

/// a + b, or the largest value when the sum does not fit.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace veltra::game
