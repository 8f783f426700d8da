#pragma once
// The controller's fixed pool of worker threads for blocking work that an operation races
// against its cancel signal or a time limit (an update check, a wait for the game). An
// abandoned task is told through its own child signal and ends soon after; the pool joins
// every thread when it goes.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra::game {

class TaskPool {
public:
    static constexpr std::size_t kThreads = 4;

    TaskPool();
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues a task; it runs on the next free worker. Any thread.
    void post(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace veltra::game
