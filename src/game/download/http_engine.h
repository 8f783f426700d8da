#pragma once
// The HTTP side of a download client: one libcurl multi handle driven by one thread, shared by
// every request of the client, so a batch reuses its connections and TLS sessions. Callers
// block in `get` while the engine's thread moves the bytes into their sink.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/error.h"
#include "support/curl_hook.h"

namespace veltra::game {

/// The limits of one client, set where it is built.
struct HttpSettings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{12'000};
    /// One request, from the first connect to the last body byte, redirect hops included.
    std::chrono::milliseconds request_timeout{180'000};
    /// Follow redirects by hand through `allow_trusted_redirect`; off: a redirect answer is
    /// handed to the sink like any other status.
    bool follow_trusted_redirects = true;
    /// Connections kept per host, busy or idle: a fifth simultaneous request to one host waits
    /// for a free one, so no more than this many can ever lie idle for a host.
    long connections_per_host = 4;
};

/// The headers of the final reply, as far as the download code uses them.
struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> content_range;  ///< raw header value
    bool has_location = false;                 ///< a Location header is present
};

/// Receives one reply. Both calls run on the engine's thread; returning false aborts the
/// exchange (the sink keeps its own reason).
class HttpSink {
public:
    virtual ~HttpSink() = default;
    virtual bool on_head(const HttpHead& head) = 0;
    virtual bool on_body(std::string_view piece) = 0;
};

enum class HttpOutcome {
    Completed,  ///< the whole reply was read
    Aborted,    ///< the sink said stop
    Stopped,    ///< the stop test said stop (cancellation)
    Failed,     ///< transport failure, time limit or refused redirect; see `error`
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::Failed;
    std::string error;  ///< the client's description of a failure
    /// The Location of a redirect reply, resolved against the request's address.
    std::optional<std::string> redirect_url;
};

/// Counters for diagnostics and benchmarks.
struct HttpStats {
    std::uint64_t requests = 0;     ///< requests sent (each redirect hop counts)
    std::uint64_t connections = 0;  ///< connections opened (TLS handshakes)
};

class HttpEngine {
public:
    /// Starts the engine's thread; Network "Не удалось получить файл по сети: …" when libcurl
    /// cannot be set up.
    [[nodiscard]] static GameResult<std::shared_ptr<HttpEngine>> create(HttpSettings settings,
                                                                      CurlHandleHook hook);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    /// Sends a GET for `url` with the extra header lines (redirects per the settings) and feeds
    /// the final reply to `sink`. Blocks until the exchange ends; `should_stop` is tested on the
    /// engine's thread whenever it wakes and ends the exchange as Stopped: whoever makes it
    /// true calls `wake` (a stalled connection wakes nothing else). Any thread.
    [[nodiscard]] HttpResult get(const std::string& url, const std::vector<std::string>& headers,
                                 HttpSink& sink, const std::function<bool()>& should_stop);
    /// Makes the engine's thread test every `should_stop` now. Any thread; never blocks, so a
    /// `CancelSignal` waker may call it.
    void wake() const;

    [[nodiscard]] HttpStats stats() const;
    [[nodiscard]] const HttpSettings& settings() const { return settings_; }

    struct Exchange;

private:
    HttpEngine(HttpSettings settings, CurlHandleHook hook);
    HttpResult perform(const std::string& url, const std::vector<std::string>& headers,
                       HttpSink& sink, const std::function<bool()>& should_stop,
                       std::chrono::milliseconds time_left);
    void run();

    struct State;
    HttpSettings settings_;
    CurlHandleHook hook_;
    std::unique_ptr<State> state_;
};

}  // namespace veltra::game
