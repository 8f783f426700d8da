#pragma once
// The end of a child of ours made readable where the system refuses pidfd_open (a kernel
// before 5.3, a sandbox's filter), so that every wait for a child's end still has a
// descriptor that fires.

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/wake_event.h"
#include "support/result.h"

namespace veltra::platform {

/// A thread that looks every 20 ms whether the child `pid` has ended (waitid with WNOHANG and
/// WNOWAIT: the child stays unreaped for its owner), then makes `fd()` readable for good and
/// ends. Without a pidfd nothing but SIGCHLD tells of a child's end, and that signal is the
/// whole program's, not this layer's to take; so it looks, at this bounded interval.
/// Destroying the watch wakes and joins the thread at once. Destroy it before the child is
/// reaped: it must never ask about an id the system may have given to another process.
class ChildEndWatch {
public:
    /// Starts watching; the system's refusal of the eventfd or of the thread as its error.
    static Result<std::unique_ptr<ChildEndWatch>, std::error_code> start(pid_t pid);

    ChildEndWatch(const ChildEndWatch&) = delete;
    ChildEndWatch& operator=(const ChildEndWatch&) = delete;
    ~ChildEndWatch();

    /// Readable from the child's end on.
    [[nodiscard]] int fd() const { return ended_.fd(); }

private:
    ChildEndWatch(pid_t pid, WakeEvent ended) : pid_(pid), ended_(std::move(ended)) {}
    void run();

    const pid_t pid_;
    WakeEvent ended_;
    std::mutex mutex_;
    std::condition_variable stop_changed_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace veltra::platform
