#pragma once
// The shell's one-shot worker threads (news fetch, links, documents, the game folder).

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <tl/expected.hpp>

#include "support/cancel.h"

namespace veltra::window {

/// Starts short-lived worker threads and joins them all before the program ends, so that no
/// worker is still running (and posting to the window) while the toolkit is torn down.
/// Workers watch `cancel()` and end soon after `stop()`. Thread-safe.
class ShellWorkers {
public:
    ShellWorkers() = default;
    ~ShellWorkers();
    ShellWorkers(const ShellWorkers&) = delete;
    ShellWorkers& operator=(const ShellWorkers&) = delete;

    /// Runs `work` on a new thread. Fails with the system's refusal of the thread, or with
    /// `operation_canceled` once the workers are stopped; the work is then not run.
    [[nodiscard]] tl::expected<void, std::error_code> start(std::function<void()> work);

    /// The signal every worker watches; set by `stop()`.
    [[nodiscard]] const CancelSignal& cancel() const { return cancel_; }

    /// Sets the cancel signal, refuses new work and joins every thread. Idempotent.
    void stop();

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void reap_locked();

    std::mutex mutex_;
    std::list<std::shared_ptr<Worker>> workers_;
    bool stopped_ = false;
    CancelSignal cancel_;
};

}  // namespace veltra::window
