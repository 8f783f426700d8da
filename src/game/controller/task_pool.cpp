#include "game/controller/task_pool.h"

#include "platform/thread_start.h"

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

tl::expected<void, std::error_code> TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Every queued task that no waiting worker will take gets a thread of its own.
        if (tasks_.size() + 1 > idle_ && threads_.size() < kThreads) {
            auto thread = platform::start_thread([this] { work(); });
            if (!thread) {
                if (!refusal_) refusal_ = thread.error();
                return tl::unexpected(thread.error());
            }
            threads_.push_back(std::move(*thread));
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return {};
}

std::size_t TaskPool::started_threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::error_code TaskPool::refusal() {
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::string pool_refused_text(const std::error_code& refused) {
    return "Не удалось подготовить клиент: " + refused.message();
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
