/*
 * Checks the order of CancelSignal's states, Running below StoppedByPlayer below ShuttingDown, and
 * when its wakers are called. One test walks a signal up that order, with a copy and a second
 * signal beside it; the other counts calls in an integer that the wakers capture.
 */
#include "support/cancel.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(CancelSignal, PlayerStopOnlyFromRunningShutdownFromAny) {
    CancelSignal signal;
    EXPECT_EQ(signal.state(), CancelState::Running);
    EXPECT_FALSE(signal.is_cancelled());
    EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(1)));

    signal.request_cancel();
    EXPECT_EQ(signal.state(), CancelState::StoppedByPlayer);
    EXPECT_TRUE(signal.is_cancelled());
    EXPECT_TRUE(signal.wait_for(std::chrono::milliseconds(1)));

    signal.signal_shutdown();
    EXPECT_EQ(signal.state(), CancelState::ShuttingDown);
    signal.request_cancel();  // a player stop never lowers a shutdown
    EXPECT_EQ(signal.state(), CancelState::ShuttingDown);

    const CancelSignal copy = signal;  // copies share one state
    // Never stopped by a player, so it goes straight from Running to ShuttingDown.
    CancelSignal other;
    other.signal_shutdown();
    EXPECT_EQ(copy.state(), CancelState::ShuttingDown);
    EXPECT_TRUE(other.is_cancelled());
}

TEST(CancelSignal, WakersAreCalledOnEverySetUntilTheyGo) {
    CancelSignal signal;
    int woken = 0;
    {
        const auto waker = signal.add_waker([&] { ++woken; });
        EXPECT_EQ(woken, 0);
        signal.request_cancel();
        EXPECT_EQ(woken, 1);
        signal.request_cancel();  // no change, no call
        EXPECT_EQ(woken, 1);
        signal.signal_shutdown();
        EXPECT_EQ(woken, 2);
        // Adds 10 instead of 1, so 12 = 2 + 10 shows the new waker ran once and the first did not
        // run again.
        const auto late = signal.add_waker([&] { woken += 10; });  // already set: at once
        EXPECT_EQ(woken, 12);
    }
    signal.signal_shutdown();
    EXPECT_EQ(woken, 12);
}

}  // namespace
}  // namespace veltra
