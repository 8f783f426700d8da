#pragma once
// The account service handle and the account worker thread that owns the session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "auth/channel.h"
#include "auth/records.h"
#include "support/curl_hook.h"

namespace veltra::auth {

namespace detail {
struct WorkerThread;
}

/// The handle of the account service: the sending end of the worker's request channel, the
/// shared request counter and the base address. Cheap to copy; a default-constructed (or
/// disabled) service has no worker and every send fails.
class AccountService {
public:
    AccountService() = default;

    /// A disabled service: no worker, an empty base address, a counter of its own.
    [[nodiscard]] static AccountService disabled();

    /// Puts the envelope into the channel without blocking; hands it back unsent when the
    /// worker is gone or was never started.
    std::optional<AccountEnvelope> send(AccountEnvelope envelope) const;

    /// Adds 1 to the request counter and returns the new value. UI thread only.
    std::uint64_t next_sequence() const;
    [[nodiscard]] std::uint64_t current_sequence() const;
    [[nodiscard]] const SequenceCounter& counter() const { return counter_; }
    [[nodiscard]] const std::string& base_address() const { return base_; }
    [[nodiscard]] bool enabled() const { return worker_ != nullptr; }

    /// Ends the worker: sends Shutdown, stops a transfer in progress and waits at most `limit`
    /// for the thread (it is left to finish on its own after that). Any thread; idempotent.
    void shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const;

    /// True once the worker thread has ended (or there never was one).
    [[nodiscard]] bool worker_ended() const;

    /// The system's refusal of the worker thread (the start-up ends with it); empty when the
    /// worker runs or ran, and for a disabled service.
    [[nodiscard]] std::error_code start_error() const;

private:
    friend AccountService start_account_worker(struct AccountWorkerConfig config);
    Sender<AccountEnvelope> sender_;
    SequenceCounter counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::string base_;
    std::shared_ptr<detail::WorkerThread> worker_;
};

/// What the worker thread needs besides its channel.
struct AccountWorkerConfig {
    std::string base_address;  ///< the base address text, checked again by the worker
    CurlHandleHook hook;       ///< applied to every account API call (tests only)
    EventPoster poster;        ///< hands events to the UI thread
    SequenceCounter counter;   ///< the shared request counter; a new one when empty
};

/// Starts the account worker thread and returns the handle. The worker checks the address
/// once more; when that fails it posts the check screen's text (unchecked) and ends. A thread
/// the system refuses leaves a handle whose `start_error` says why.
[[nodiscard]] AccountService start_account_worker(AccountWorkerConfig config);

}  // namespace veltra::auth
