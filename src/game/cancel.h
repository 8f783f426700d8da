#pragma once
// The cancellation signal of one submitted request: a watched boolean shared by every step
// of the running operation. Steps read it between pieces of work and wait on it beside
// pauses and transfers.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace veltra::game {

class CancelSignal {
public:
    CancelSignal() : state_(std::make_shared<State>()) {}

    /// Sets the signal; every waiter wakes. Idempotent; any thread.
    void cancel() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
        }
        state_->changed.notify_all();
    }

    /// The current value, without waiting.
    [[nodiscard]] bool is_cancelled() const {
        std::lock_guard lock(state_->mutex);
        return state_->cancelled;
    }

    /// Waits until the signal is set or the time is over; true when it was set.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->cancelled; });
    }

    /// Waits until the signal is set.
    void wait_cancelled() const {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->cancelled; });
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace veltra::game
