/*
 * Runs HTTPS GET requests for blocking callers on one thread that drives a libcurl multi handle.
 * `get` loops over the redirect hops, and each hop goes through `perform`, which queues an
 * Exchange, wakes the thread and waits for its result. The thread in `run` takes the queue, starts
 * a transfer for each exchange, and libcurl then calls the exchange's callbacks, which feed the
 * sink. A finished, refused or stopped transfer ends in one place, which fills in the result and
 * releases the caller.
 */
#include "game/download/http_engine.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "game/errors.h"
#include "game/download/sources.h"
#include "platform/thread_start.h"
#include "support/url.h"

namespace veltra::game {
namespace {

// The engine's thread sleeps until a transfer moves, a request arrives, libcurl's own timer is
// due or a stop calls `wake`; no clock of ours wakes it.
constexpr int kPollMs = 60'000;
constexpr std::size_t kIdleHandles = 8;
// A `long` because curl_multi_setopt is variadic and reads this option as one.
constexpr long kConnectionCache = 16;  // all hosts together

// Other 3xx codes, such as 300 and 304, reach the caller's sink as ordinary replies.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// One request on its way to the engine's thread and back. The pointers in the first group borrow
// from the caller, who stays blocked meanwhile. The transfer fields are used by the engine's
// thread, and `mutex` guards `done` and `result`, which both sides touch.
struct HttpEngine::Exchange {
    const std::string* url = nullptr;
    const std::vector<std::string>* headers = nullptr;
    std::chrono::milliseconds time_left{0};
    HttpSink* sink = nullptr;
    const std::function<bool()>* should_stop = nullptr;

    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    bool head_delivered = false;
    bool sink_aborted = false;
    bool stopped = false;
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    HttpResult result;

    bool stop_requested() {
        // The answer is kept: once a stop was seen, the test is not asked again and cannot take it
        // back. An empty function means no stop test.
        if (!stopped && *should_stop && (*should_stop)()) stopped = true;
        return stopped;
    }

    bool deliver_head() {
        // Set before the sink is called, so neither the body callback nor the end of the transfer
        // delivers the head again.
        head_delivered = true;
        HttpHead head;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        // libcurl reports -1 when the length is unknown, as with a chunked reply; `content_length`
        // then stays empty.
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            head.content_length = static_cast<std::uint64_t>(length);
        }
        curl_header* range = nullptr;
        // Index 0 is the first header of that name, and request -1 is the latest one the handle
        // made. The value belongs to libcurl, so it is copied.
        if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &range) == CURLHE_OK &&
            range != nullptr && range->value != nullptr) {
            head.content_range = std::string(range->value);
        }
        curl_header* location = nullptr;
        head.has_location =
            curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
        if (!sink->on_head(head)) sink_aborted = true;
        return !sink_aborted;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Exchange*>(self_ptr);
        const size_t length = size * count;
        const std::string_view line(data, length);
        // Header lines come one by one, and the empty line closes the head. The others are
        // accepted unread, because `deliver_head` asks libcurl for the values it needs.
        if (line != "\r\n" && line != "\n") return length;
        long status = 0;
        curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return length;  // an interim reply; the real one follows
        // Returning a count other than `length` makes libcurl end the transfer with a write error;
        // the flags set on the way tell the real cause later.
        return self->deliver_head() ? length : 0;
    }

    static size_t on_write(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Exchange*>(self_ptr);
        const size_t length = size * count;
        if (!self->head_delivered && !self->deliver_head()) return 0;
        // Tested before the sink sees the piece, so nothing more is delivered once a stop is
        // noticed.
        if (self->stop_requested()) return 0;
        if (!self->sink->on_body(std::string_view(data, length))) {
            self->sink_aborted = true;
            return 0;
        }
        return length;
    }

    static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A nonzero value makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which is
        // reported as Stopped.
        return static_cast<Exchange*>(self_ptr)->stop_requested() ? 1 : 0;
    }
};

// `mutex` guards the queue and the shutdown flag. Once the thread runs, other threads use the
// multi handle just for curl_multi_wakeup, which libcurl allows from any thread. The counters are
// atomic because `stats` reads them without a lock.
struct HttpEngine::State {
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::deque<Exchange*> queue;
    bool shutting_down = false;

    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> connections{0};
};

GameResult<std::shared_ptr<HttpEngine>> HttpEngine::create(HttpSettings settings,
                                                           CurlHandleHook hook) {
    // Plain `new`, since std::make_shared cannot reach the private constructor.
    std::shared_ptr<HttpEngine> engine(new HttpEngine(std::move(settings), std::move(hook)));
    // The object already exists here, so on this return its destructor frees whichever of the two
    // handles was made.
    if (engine->state_->multi == nullptr || engine->state_->share == nullptr) {
        return fail(network_error("libcurl is unavailable"));
    }
    // The thread gets a raw pointer: a shared one would keep the engine alive from inside, and the
    // destructor that stops the thread would not run.
    auto thread = platform::start_thread([raw = engine.get()] { raw->run(); });
    if (!thread) return fail(network_error(thread.error().message()));
    engine->state_->thread = std::move(*thread);
    return engine;
}

HttpEngine::HttpEngine(HttpSettings settings, CurlHandleHook hook)
    : settings_(std::move(settings)), hook_(std::move(hook)), state_(std::make_unique<State>()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    state_->multi = curl_multi_init();
    state_->share = curl_share_init();
    if (state_->multi != nullptr) {
        curl_multi_setopt(state_->multi, CURLMOPT_MAXCONNECTS, kConnectionCache);
        curl_multi_setopt(state_->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          settings_.connections_per_host);
    }
    if (state_->share != nullptr) {
        // Used by the engine's thread only, so no lock functions are needed.
        curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
}

HttpEngine::~HttpEngine() {
    // Not joinable when `create` failed before a thread was stored; then only the handles need
    // freeing.
    if (state_->thread.joinable()) {
        {
            std::lock_guard lock(state_->mutex);
            state_->shutting_down = true;
        }
        curl_multi_wakeup(state_->multi);
        state_->thread.join();
    }
    if (state_->multi != nullptr) curl_multi_cleanup(state_->multi);
    // Freed last: libcurl refuses to free a share that an easy handle still uses, and `run` cleans
    // up its idle handles before it returns.
    if (state_->share != nullptr) curl_share_cleanup(state_->share);
}

void HttpEngine::wake() const {
    curl_multi_wakeup(state_->multi);
}

HttpStats HttpEngine::stats() const {
    return HttpStats{state_->requests.load(), state_->connections.load()};
}

namespace {

/// Follows redirect answers by hand: their bodies are dropped, every other reply goes to the
/// caller's sink.
class RedirectSink final : public HttpSink {
public:
    RedirectSink(HttpSink& inner, bool follow) : inner_(inner), follow_(follow) {}

    bool on_head(const HttpHead& head) override {
        // With following off, or without a Location header, a redirect status is a final reply for
        // the caller's sink.
        if (follow_ && is_redirect_status(head.status) && head.has_location) {
            redirect_ = true;
            return true;
        }
        return inner_.on_head(head);
    }
    bool on_body(std::string_view piece) override {
        // The body is read to its end instead of aborted, because an HTTP/1.1 connection cut off
        // in mid-reply could not be reused for the next hop.
        return redirect_ ? true : inner_.on_body(piece);
    }

    [[nodiscard]] bool redirect() const { return redirect_; }

private:
    HttpSink& inner_;
    bool follow_;
    bool redirect_ = false;
};

}  // namespace

HttpResult HttpEngine::get(const std::string& url, const std::vector<std::string>& headers,
                           HttpSink& sink, const std::function<bool()>& should_stop) {
    // One limit for the whole chain: every hop gets only what the earlier ones left.
    const auto deadline = std::chrono::steady_clock::now() + settings_.request_timeout;
    // Every address requested so far, the first included. The loop counts no hops itself: it ends
    // with a final reply, a failure, a refusal or the deadline.
    std::vector<std::string> chain{url};
    while (true) {
        // Rounded up, so 0.4 ms left becomes 1 ms. Zero must not reach libcurl, which reads a
        // timeout of 0 as no limit. With 180 s in all and a first hop of 50 s, the second gets 130
        // s.
        const auto time_left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (time_left <= std::chrono::milliseconds(0)) {
            return HttpResult{HttpOutcome::Failed,
                              "Operation timed out after " +
                                  std::to_string(settings_.request_timeout.count()) +
                                  " milliseconds",
                              {}};
        }
        RedirectSink hop(sink, settings_.follow_trusted_redirects);
        HttpResult result = perform(chain.back(), headers, hop, should_stop, time_left);
        // `hop` is new in each round, so its flag speaks of this reply only.
        if (result.outcome != HttpOutcome::Completed || !hop.redirect()) return result;
        const auto target =
            result.redirect_url ? parse_url(*result.redirect_url) : std::optional<ParsedUrl>();
        if (!target) return HttpResult{HttpOutcome::Failed, "Invalid redirect location", {}};
        // A returned text is the reason for refusing; an empty optional lets the hop go on.
        if (auto refusal = allow_trusted_redirect(*target, chain)) {
            return HttpResult{HttpOutcome::Failed, std::move(*refusal), {}};
        }
        chain.push_back(*result.redirect_url);
    }
}

HttpResult HttpEngine::perform(const std::string& url, const std::vector<std::string>& headers,
                               HttpSink& sink, const std::function<bool()>& should_stop,
                               std::chrono::milliseconds time_left) {
    // Lives in this stack frame, which the wait below holds until `done` is set; the queue stores
    // only its address.
    Exchange exchange;
    exchange.url = &url;
    exchange.headers = &headers;
    exchange.time_left = time_left;
    exchange.sink = &sink;
    exchange.should_stop = &should_stop;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(&exchange);
    }
    // libcurl remembers a wakeup sent while the thread is not polling and lets the next poll
    // return at once, so the new request does not sit out the 60 s sleep.
    curl_multi_wakeup(state_->multi);
    std::unique_lock lock(exchange.mutex);
    // The predicate covers a result that came before the wait began as well as spurious wakeups.
    exchange.finished.wait(lock, [&] { return exchange.done; });
    return exchange.result;
}

void HttpEngine::run() {
    std::vector<Exchange*> active;
    std::vector<CURL*> idle;  // finished handles, reused for the next requests

    auto finish = [&](Exchange* exchange, CURLcode code) {
        // The handle must leave the multi handle before it is reused or cleaned up.
        curl_multi_remove_handle(state_->multi, exchange->easy);
        long opened = 0;
        // Counts the new connections of this transfer: 0 when it ran over a kept one.
        if (curl_easy_getinfo(exchange->easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
            state_->connections += static_cast<std::uint64_t>(opened);
        }
        HttpResult result;
        // The flags come before the code: a sink's refusal and a stop seen in the body callback
        // both show up as the same write error.
        if (exchange->sink_aborted) {
            result.outcome = HttpOutcome::Aborted;
        } else if (exchange->stopped || code == CURLE_ABORTED_BY_CALLBACK) {
            result.outcome = HttpOutcome::Stopped;
        } else if (code != CURLE_OK) {
            result.outcome = HttpOutcome::Failed;
            // libcurl's detailed text when it wrote one, otherwise the general text for the code.
            result.error = exchange->error_buffer[0] != '\0' ? exchange->error_buffer
                                                              : curl_easy_strerror(code);
        } else if (!exchange->head_delivered && !exchange->deliver_head()) {
            // The transfer succeeded before any callback had delivered the head, so the test above
            // delivered it late and the sink still turned it down.
            result.outcome = HttpOutcome::Aborted;
        } else {
            result.outcome = HttpOutcome::Completed;
            char* location = nullptr;
            // Since libcurl does not follow redirects here, it offers the absolute target instead.
            // The string belongs to the handle, so it is copied before the handle is reused.
            if (curl_easy_getinfo(exchange->easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
                location != nullptr) {
                result.redirect_url = std::string(location);
            }
        }
        if (idle.size() < kIdleHandles) {
            idle.push_back(exchange->easy);
        } else {
            curl_easy_cleanup(exchange->easy);
        }
        // libcurl does not copy the header list, so it has to last until the transfer is over.
        curl_slist_free_all(exchange->header_list);
        exchange->easy = nullptr;
        exchange->header_list = nullptr;
        std::erase(active, exchange);
        {
            // Result and flag change under one lock, so a caller that sees `done` also sees the
            // full result.
            std::lock_guard lock(exchange->mutex);
            exchange->result = std::move(result);
            exchange->done = true;
        }
        exchange->finished.notify_one();
    };

    auto start = [&](Exchange* exchange) {
        CURL* easy = nullptr;
        if (!idle.empty()) {
            easy = idle.back();
            idle.pop_back();
            // An idle handle still carries the options and pointers of its previous exchange; the
            // reset drops them.
            curl_easy_reset(easy);
        } else {
            easy = curl_easy_init();
        }
        // This exchange never entered `active`, so it is answered here directly.
        if (easy == nullptr) {
            std::lock_guard lock(exchange->mutex);
            exchange->result = HttpResult{HttpOutcome::Failed, "libcurl is unavailable", {}};
            exchange->done = true;
            exchange->finished.notify_one();
            return;
        }
        exchange->easy = easy;
        for (const std::string& line : *exchange->headers) {
            exchange->header_list = curl_slist_append(exchange->header_list, line.c_str());
        }
        // The address as the source check read it (dot segments, "%2e" forms included,
        // resolved), so the request goes where the check allowed.
        const auto parsed = Url::parse(*exchange->url);
        const std::string target = parsed ? parsed->href() : *exchange->url;
        // libcurl copies string options, so `target` may go out of scope while the transfer runs.
        curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange->header_list);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
        // HTTP/1.1 carries one transfer at a time on a connection, so the per-host connection
        // limit also bounds the simultaneous transfers to a host.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        // An address with another scheme fails inside libcurl, whatever the caller passed.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked by hand
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings_.connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(exchange->time_left.count()));
        // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, state_->share);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange->error_buffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, exchange);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, exchange);
        // The progress callback is off by default; without this line it would not be called.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, exchange);
        // Lets the loop below get from a finished handle back to its exchange.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, exchange);
        // Comes after the engine's own options, so a hook can override them; it has to leave the
        // callbacks and the private pointer alone, as the end of the exchange depends on them.
        if (hook_) hook_(easy);
        ++state_->requests;
        // Listed before the handle is added, so a failed add can go through `finish` like any
        // other end.
        active.push_back(exchange);
        if (curl_multi_add_handle(state_->multi, easy) != CURLM_OK) {
            finish(exchange, CURLE_FAILED_INIT);
        }
    };

    while (true) {
        std::deque<Exchange*> incoming;
        {
            std::lock_guard lock(state_->mutex);
            // Shutdown alone does not end the loop: queued and running exchanges still have
            // callers waiting for a result.
            if (state_->shutting_down && state_->queue.empty() && active.empty()) break;
            // Takes the whole queue at once, so transfers start without the lock and callers can
            // go on queueing.
            incoming.swap(state_->queue);
        }
        for (Exchange* exchange : incoming) start(exchange);

        int running = 0;
        curl_multi_perform(state_->multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(state_->multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Exchange* exchange = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
            // The code is passed by value because the message does not survive the removal of its
            // handle.
            finish(exchange, message->data.result);
        }
        // A stalled connection calls no callback: stop requests are also checked here.
        for (Exchange* exchange : std::vector<Exchange*>(active)) {
            // `finish` erases from `active`, which is why this loop walks a copy.
            if (exchange->stop_requested()) finish(exchange, CURLE_ABORTED_BY_CALLBACK);
        }
        curl_multi_poll(state_->multi, nullptr, 0, kPollMs, nullptr);
    }
    // Reached with no transfer left, so these are the last easy handles that use the share.
    for (CURL* easy : idle) curl_easy_cleanup(easy);
}

}  // namespace veltra::game
