#pragma once
// An unbounded channel with many sending ends and one receiving end, in the manner of the
// account worker's request queue and the game side's reply channels.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veltra::auth {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

/// The outcome of a wait on the receiving end.
enum class ReceiveStatus { Item, TimedOut, Closed };

/// Creates a channel; both ends are live.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

/// A sending end; copies share the channel. The channel counts as closed for the receiver
/// once every sending end is gone.
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    /// Queues the item without blocking. When the receiving end is gone (or this sender is
    /// empty) the item is handed back unsent.
    std::optional<T> send(T item) {
        if (!state_) return std::optional<T>(std::move(item));
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return std::optional<T>(std::move(item));
            state_->items.push_back(std::move(item));
        }
        state_->ready.notify_one();
        return std::nullopt;
    }

    [[nodiscard]] bool connected() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The one receiving end. Dropping it makes every later send fail; items still queued are
/// released with it.
template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// Waits for an item until `deadline` (none: without limit). Items queued before the last
    /// sender went are still delivered; Closed comes only when the queue is empty.
    ReceiveStatus receive(std::optional<T>& out,
                          std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        if (!state_) return ReceiveStatus::Closed;
        std::unique_lock lock(state_->mutex);
        auto has_news = [&] { return !state_->items.empty() || state_->senders == 0; };
        if (deadline) {
            if (!state_->ready.wait_until(lock, *deadline, has_news)) return ReceiveStatus::TimedOut;
        } else {
            state_->ready.wait(lock, has_news);
        }
        if (state_->items.empty()) return ReceiveStatus::Closed;
        out.emplace(std::move(state_->items.front()));
        state_->items.pop_front();
        return ReceiveStatus::Item;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace veltra::auth
