/*
 * Runs the account worker: a single thread takes envelopes from the channel, hands them to
 * handle_account_request and turns returned errors into RequestFailed events. The wait for the
 * next envelope doubles as the timer of the session refresh. Service handles share one
 * WorkerThread, whose finish queues Shutdown, raises the stop flag and then joins or detaches. The
 * flag and the end mark live in a separately shared WorkerControl, so a detached thread can still
 * use them.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "auth/account_requests.h"
#include "auth/account_service.h"
#include "auth/account_state.h"
#include "auth/form_rules.h"
#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "auth/session_flow.h"
#include "platform/thread_start.h"

namespace veltra::auth {

namespace detail {

/// Shared by the worker thread and its owner: the stop flag and the end of the thread.
struct WorkerControl {
    // Polled by the transfer's progress callback, without the mutex.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended_changed;
    // Guarded by mutex; goes from false to true once and stays there.
    bool ended = false;

    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_changed.notify_all();
    }

    // Returns at once when the thread has already ended; a limit of 0 makes it a plain query, as
    // worker_ended uses it.
    bool wait_ended(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return ended_changed.wait_for(lock, limit, [&] { return ended; });
    }
};

/// The worker thread. The last service handle to go ends it in bounded time.
struct WorkerThread {
    std::thread thread;
    std::error_code start_error;  ///< the system refused `thread`
    // The thread's closure holds a second reference, which keeps the stop flag and the mutex alive
    // after a detach.
    std::shared_ptr<WorkerControl> control = std::make_shared<WorkerControl>();
    Sender<AccountEnvelope> sender;

    /// Sends Shutdown, stops a transfer in progress and waits up to `limit`; joins the thread
    /// when it ended, else lets it finish on its own (it holds what it uses).
    void finish(std::chrono::milliseconds limit) {
        (void)sender.send(AccountEnvelope{AccountRequest{AccountRequest::Shutdown{}}, 0, 0});
        // Requests queued ahead of Shutdown are still taken from the channel, but the raised flag
        // makes their transfers abort, which shortens the wait.
        control->stop = true;
        const bool done = control->wait_ended(limit);
        // Serialises concurrent shutdown calls: whoever comes second finds the thread no longer
        // joinable and returns. The wait above is done without this lock.
        std::lock_guard lock(join_mutex);
        if (!thread.joinable() || thread.get_id() == std::this_thread::get_id()) return;
        if (done) {
            thread.join();
        } else {
            thread.detach();
        }
    }

    ~WorkerThread() { finish(std::chrono::milliseconds(3000)); }

    std::mutex join_mutex;
};

}  // namespace detail

namespace {

constexpr auto kPendingRequestWait = std::chrono::milliseconds(20);

void account_worker(Receiver<AccountEnvelope> receiver, AccountWorkerConfig config, SequenceCounter counter,
                    const std::atomic<bool>* stop) {
    auto server = check_server_url(config.base_address);
    if (!server) {
        if (config.poster) {
            config.poster(0, false, AccountEvent{AccountEvent::CheckScreen{account_error_messages(server.error(), kScreenCheck).general}});
        }
        return;
    }
    AccountState state;
    state.api = ApiTarget{*server, std::move(config.hook), stop};
    state.credential_target = credential_target(server->text);
    state.poster = std::move(config.poster);
    state.sequence = counter;
    std::uint64_t highest = 0;

    for (;;) {
        std::optional<AccountEnvelope> envelope;
        // Without a refresh_at the wait has no limit.
        const ReceiveStatus status = receiver.receive(envelope, state.refresh_at);
        if (status == ReceiveStatus::Closed) return;
        if (status == ReceiveStatus::TimedOut) {
            // Cleared first, since a deadline left in the past would make the next receive time
            // out immediately.
            state.refresh_at.reset();
            // Equality means that no newer request has been numbered. With highest 7 and the
            // counter at 8, request 8 is still on its way, so the refresh is put off by 20 ms
            // steps until it has been handled.
            if (counter->load() == highest) {
                if (auto refreshed = refresh_session(state, highest, 2); !refreshed) {
                    state.post(highest, AccountEvent::CheckScreen{account_error_messages(refreshed.error(), kScreenCheck).general});
                }
            } else {
                state.refresh_at = std::chrono::steady_clock::now() + kPendingRequestWait;
            }
            continue;
        }
        if (std::holds_alternative<AccountRequest::Shutdown>(envelope->request.value)) return;
        // Raised before handling; max keeps it from falling back if envelopes arrive out of number
        // order.
        highest = std::max(highest, envelope->sequence);
        if (auto handled = handle_account_request(state, *envelope); !handled) {
            state.post(envelope->sequence,
                       AccountEvent::RequestFailed{account_error_messages(handled.error(), envelope->screen), envelope->screen});
        }
    }
}

}  // namespace

AccountService AccountService::disabled() {
    return AccountService();
}

std::optional<AccountEnvelope> AccountService::send(AccountEnvelope envelope) const {
    // The channel's send needs a mutable end; copies share one channel.
    Sender<AccountEnvelope> sender = sender_;
    return sender.send(std::move(envelope));
}

std::uint64_t AccountService::next_sequence() const {
    // fetch_add gives the value before the addition. From a counter at 0 the first request gets 1,
    // leaving 0 to the worker's address failure event.
    return counter_->fetch_add(1) + 1;
}

std::uint64_t AccountService::current_sequence() const {
    return counter_->load();
}

void AccountService::shutdown(std::chrono::milliseconds limit) const {
    if (worker_) worker_->finish(limit);
}

bool AccountService::worker_ended() const {
    if (!worker_) return true;
    return worker_->control->wait_ended(std::chrono::milliseconds(0));
}

std::error_code AccountService::start_error() const {
    return worker_ ? worker_->start_error : std::error_code();
}

AccountService start_account_worker(AccountWorkerConfig config) {
    AccountService service;
    auto [sender, receiver] = make_channel<AccountEnvelope>();
    service.sender_ = std::move(sender);
    // The address and the counter are read before config is moved into the thread's closure below.
    service.base_ = config.base_address;
    if (config.counter) service.counter_ = config.counter;
    service.worker_ = std::make_shared<detail::WorkerThread>();
    service.worker_->sender = service.sender_;
    auto control = service.worker_->control;
    auto thread = platform::start_thread([receiver = std::move(receiver), config = std::move(config),
                                          counter = service.counter_, control]() mutable {
        account_worker(std::move(receiver), std::move(config), counter, &control->stop);
        // Comes after account_worker has returned and its receiver is destroyed, so whoever sees
        // the end mark also finds the channel closed.
        control->mark_ended();
    });
    if (!thread) {
        // The receiving end went with the refused thread: every request finds the channel
        // closed until the start-up ends with the refusal.
        service.worker_->start_error = thread.error();
        control->mark_ended();
        return service;
    }
    service.worker_->thread = std::move(*thread);
    return service;
}

}  // namespace veltra::auth
