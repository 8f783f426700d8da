/*
 * Runs each piece of work on its own thread and keeps the thread in a list guarded by one mutex.
 * Finished threads are joined at the next start, the others by stop(), which waits until their
 * work returns.
 */
#include "window/shell_workers.h"

#include "platform/thread_start.h"

namespace veltra::window {

ShellWorkers::~ShellWorkers() { stop(); }

tl::expected<void, std::error_code> ShellWorkers::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return tl::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    reap_locked();
    auto worker = std::make_shared<Worker>();
    // The thread marks itself done under the lock; the list keeps the Worker alive.
    auto thread = platform::start_thread([this, worker, work = std::move(work)] {
        work();
        std::lock_guard done_lock(mutex_);
        worker->done = true;
    });
    if (!thread) {
        return tl::unexpected(thread.error());
    }
    worker->thread = std::move(*thread);
    workers_.push_back(std::move(worker));
    return {};
}

void ShellWorkers::reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // Seeing done under the mutex means the worker has already released it, so joining here
        // while holding the lock cannot deadlock.
        if ((*it)->done) {
            (*it)->thread.join();  // it has finished its work; the join is immediate
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ShellWorkers::stop() {
    std::list<std::shared_ptr<Worker>> running;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // The joins happen outside the lock, because a finishing worker needs the mutex to set
        // done.
        running.swap(workers_);
    }
    cancel_.request_cancel();
    for (const auto& worker : running) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

}  // namespace veltra::window
