#pragma once
// The cancellation signal of one submitted request: a watched small number shared by every
// step of the running operation. 0 while the operation runs, 1 once the player stopped it,
// 2 once the launcher shuts down. Steps read it between pieces of work and wait on it beside
// pauses and transfers; only the launch tells 1 from 2 (on 2 it leaves the game running).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace veltra {

enum class CancelState : std::uint8_t {
    Running = 0,
    StoppedByPlayer = 1,
    ShuttingDown = 2,
};

class CancelSignal {
    struct State;

public:
    /// A registered waker; removes it when destroyed. Move-only.
    class Waker {
    public:
        Waker(Waker&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) {}
        Waker& operator=(Waker&&) = delete;
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;
        ~Waker() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->wakers.erase(id_);
        }

    private:
        friend class CancelSignal;
        Waker(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    CancelSignal() : state_(std::make_shared<State>()) {}

    /// The player stops the operation: moves 0 to 1 and wakes every waiter; a signal already
    /// stopped or shutting down stays as it is. Any thread.
    void request_cancel() const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value != CancelState::Running) return;
            state_->value = CancelState::StoppedByPlayer;
            state_->wake_all();
        }
        state_->changed.notify_all();
    }

    /// The launcher shuts down: moves any state to 2 and wakes every waiter. Any thread.
    void signal_shutdown() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = CancelState::ShuttingDown;
            state_->wake_all();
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

    /// Lets a waiter that sleeps on something else (a descriptor, say) learn of the signal:
    /// `wake` is called each time the signal is set, and at once when it already is. It runs
    /// on the setting thread under the signal's lock, so it must be short and must not use
    /// this signal; once the returned `Waker` is destroyed it is never called again.
    [[nodiscard]] Waker add_waker(std::function<void()> wake) const {
        std::lock_guard lock(state_->mutex);
        const std::uint64_t id = state_->next_waker++;
        if (state_->value != CancelState::Running) wake();
        state_->wakers.emplace(id, std::move(wake));
        return Waker(state_, id);
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        CancelState value = CancelState::Running;
        std::map<std::uint64_t, std::function<void()>> wakers;
        std::uint64_t next_waker = 0;

        void wake_all() const {
            for (const auto& [id, wake] : wakers) wake();
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace veltra
