#include "platform/child_end_watch.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "platform/thread_start.h"

namespace veltra::platform {

namespace {

constexpr std::chrono::milliseconds kChildLook{20};

}  // namespace

Result<std::unique_ptr<ChildEndWatch>, std::error_code> ChildEndWatch::start(pid_t pid) {
    auto ended = WakeEvent::create();
    if (!ended) return fail(ended.error());
    std::unique_ptr<ChildEndWatch> watch(new ChildEndWatch(pid, std::move(*ended)));
    auto thread = start_thread([watching = watch.get()] { watching->run(); });
    if (!thread) return fail(thread.error());
    watch->thread_ = std::move(*thread);
    return watch;
}

ChildEndWatch::~ChildEndWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ChildEndWatch::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        siginfo_t info{};
        const int asked =
            ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (asked != 0 && errno == EINTR) continue;
        // Ended, or nothing to ask about any more (no such child): no later look would tell
        // more, and the owner's own wait meets the answer.
        if (asked != 0 || info.si_pid == pid_) {
            ended_.signal();
            return;
        }
        stop_changed_.wait_for(lock, kChildLook, [this] { return stop_; });
    }
}

}  // namespace veltra::platform
