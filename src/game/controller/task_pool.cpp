#include "game/controller/task_pool.h"

namespace veltra::game {

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Queued tasks still run: each is bounded by its own signal, set by whoever abandoned it.
    for (auto& thread : threads_) thread.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Every queued task that no waiting worker will take gets a thread of its own.
        if (tasks_.size() > idle_ && threads_.size() < kThreads) {
            threads_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
}

std::size_t TaskPool::started_threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace veltra::game
