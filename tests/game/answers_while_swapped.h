#pragma once
// A step run again and again while another thread swaps a folder for a link and back, as another
// program of the player's could while the launcher works.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "testing/files.h"

namespace veltra::game {

/// How often each answer of the runs came, and how many swaps ran meanwhile.
struct AnswersWhileSwapped {
    std::map<std::string, int> answers;
    int swaps = 0;

    /// Every answer with its count, one a line, for a failure's message.
    [[nodiscard]] std::string text() const {
        std::string out = std::to_string(swaps) + " swaps;\n";
        for (const auto& [answer, times] : answers) out += std::to_string(times) + " × " + answer + "\n";
        return out;
    }
};

/// Runs `step` `runs` times while a thread swaps `swap` again and again, once it has begun; the
/// folder is back in place afterwards. The caller saw that the file system can swap.
inline AnswersWhileSwapped answers_while_swapped(test::SwappedForLink& swap, int runs,
                                                 const std::function<std::string()>& step) {
    std::atomic<bool> running = true;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        for (int round = 0; round < 1'000'000 && running; ++round) {
            if (swap.swap()) ++swaps;
        }
    });
    AnswersWhileSwapped seen;
    if (test::wait_until_started(swaps)) {
        for (int run = 0; run < runs; ++run) ++seen.answers[step()];
    } else {
        ADD_FAILURE() << "the swapping never began";
    }
    running = false;
    swapper.join();
    if (swap.swapped()) {
        EXPECT_TRUE(swap.swap());
    }
    seen.swaps = swaps;
    return seen;
}

}  // namespace veltra::game
