#pragma once
// The cancellation signal of one submitted request: a watched small number shared by every
// step of the running operation. 0 while the operation runs, 1 once the player stopped it,
// 2 once the launcher shuts down. Steps read it between pieces of work and wait on it beside
// pauses and transfers; only the launch tells 1 from 2 (on 2 it leaves the game running).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace veltra {

enum class CancelState : std::uint8_t {
    Running = 0,
    StoppedByPlayer = 1,
    ShuttingDown = 2,
};

class CancelSignal {
public:
    CancelSignal() : state_(std::make_shared<State>()) {}

    /// The player stops the operation: moves 0 to 1 and wakes every waiter; a signal already
    /// stopped or shutting down stays as it is. Any thread.
    void request_cancel() const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value != CancelState::Running) return;
            state_->value = CancelState::StoppedByPlayer;
        }
        state_->changed.notify_all();
    }

    /// The launcher shuts down: moves any state to 2 and wakes every waiter. Any thread.
    void signal_shutdown() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = CancelState::ShuttingDown;
        }
        state_->changed.notify_all();
    }

    /// The current state, without waiting.
    [[nodiscard]] CancelState state() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    /// Whether the operation was stopped for any reason (the state is not 0).
    [[nodiscard]] bool is_cancelled() const { return state() != CancelState::Running; }

    /// Waits until the signal is set or the time is over; true when it was set.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->value != CancelState::Running; });
    }

    /// Waits until the signal is set.
    void wait_cancelled() const {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->value != CancelState::Running; });
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        CancelState value = CancelState::Running;
    };
    std::shared_ptr<State> state_;
};

}  // namespace veltra
