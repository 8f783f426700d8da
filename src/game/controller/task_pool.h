#pragma once
// The controller's pool of up to four worker threads for blocking work that an operation races
// against its cancel signal or a time limit (an update check, a wait for the game). Threads are
// started when work comes and no started one is free, so an idle launcher pays for none. An
// abandoned task is told through its own child signal and ends soon after; the pool joins
// every thread when it goes.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

namespace veltra::game {

class TaskPool {
public:
    static constexpr std::size_t kThreads = 4;

    TaskPool() = default;
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues a task; it runs on a free worker, a new one while fewer than kThreads exist.
    /// When the system refuses the new worker the task is not queued and the refusal comes
    /// back; `refusal()` keeps the first. Any thread.
    [[nodiscard]] tl::expected<void, std::error_code> post(std::function<void()> task);

    /// The worker threads started so far (any thread).
    [[nodiscard]] std::size_t started_threads();

    /// The first worker start the system refused; empty while none was (any thread).
    [[nodiscard]] std::error_code refusal();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::error_code refusal_;
};

/// The controller's failure when its pool cannot start a worker: "Не удалось подготовить
/// клиент: " + the system's text.
[[nodiscard]] std::string pool_refused_text(const std::error_code& refused);

}  // namespace veltra::game
