#include "window/shell_workers.h"

#include <system_error>

namespace veltra::window {

ShellWorkers::~ShellWorkers() { stop(); }

bool ShellWorkers::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return false;
    }
    reap_locked();
    auto worker = std::make_shared<Worker>();
    try {
        // The thread marks itself done under the lock; the list keeps the Worker alive.
        worker->thread = std::thread([this, worker, work = std::move(work)] {
            work();
            std::lock_guard done_lock(mutex_);
            worker->done = true;
        });
    } catch (const std::system_error&) {
        return false;
    }
    workers_.push_back(std::move(worker));
    return true;
}

void ShellWorkers::reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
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
