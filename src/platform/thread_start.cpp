/*
 * Holds one process-wide function pointer, set and asked through an atomic.
 */
#include "platform/thread_start.h"

#include <atomic>

namespace veltra::platform {
namespace {

std::atomic<ThreadStartRefusal> refusal_setting{nullptr};

}  // namespace

void set_thread_start_refusal(ThreadStartRefusal refusal) { refusal_setting.store(refusal); }

std::error_code refused_thread_start() {
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // setting.
    const ThreadStartRefusal refusal = refusal_setting.load();
    return refusal ? refusal() : std::error_code();
}

}  // namespace veltra::platform
