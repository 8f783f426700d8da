/*
 * Works out which bytes of a body an HTTP answer carries and streams them, applying faults on the
 * way. parse_range turns a Range header into an offset and a length, and send_body hands httplib a
 * provider that is called repeatedly for the next piece. The providers hold a StopState, so their
 * waits end early once a stop is requested.
 */
#include "devserver/body.h"

#include <algorithm>
#include <charconv>

namespace veltra::devserver {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::chrono::milliseconds kSlowTick{100};

// The whole text must be digits: "12x", "+5" and "" give nullopt, and so does a number too big for
// size_t.
std::optional<std::size_t> parse_number(std::string_view text) {
    std::size_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void StopState::request_stop() {
    {
        // Set under the lock so that a waiter cannot check the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool StopState::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate's value comes back negated: true means the whole duration passed. A stop
    // requested before the wait began returns false at once.
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

bool StopState::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

RangeRequest parse_range(std::string_view header, std::size_t size) {
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return {};
    std::string_view spec = header.substr(unit.size());
    if (spec.find(',') != std::string_view::npos) return {};
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view first_text = spec.substr(0, dash);
    std::string_view last_text = spec.substr(dash + 1);

    RangeRequest unsatisfiable{RangeRequest::Kind::Unsatisfiable, {}};
    if (first_text.empty()) {
        // "-n": the last n bytes.
        auto suffix = parse_number(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return unsatisfiable;
        // A suffix longer than the body covers all of it: size 100 with "bytes=-500" gives offset
        // 0, length 100.
        std::size_t length = std::min(*suffix, size);
        return {RangeRequest::Kind::Part, {size - length, length}};
    }
    auto first = parse_number(first_text);
    if (!first) return {};
    std::size_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        auto parsed = parse_number(last_text);
        if (!parsed || *parsed < *first) return {};
        // An end past the body is clamped: size 100 with "bytes=90-200" gives last 99, so offset
        // 90 and length 10.
        last = std::min(*parsed, last);
    }
    if (*first >= size) return unsatisfiable;
    return {RangeRequest::Kind::Part, {*first, last - *first + 1}};
}

void send_body(httplib::Response& response, std::shared_ptr<const std::string> bytes, ByteRange range,
               const std::string& content_type, const std::optional<Fault>& fault,
               std::shared_ptr<StopState> stop) {
    Fault f = fault.value_or(Fault{});
    std::size_t declared = f.declared_length.value_or(range.length);
    // The provider ends the connection (returns false) once it reaches `limit` short of
    // the announced length.
    std::size_t limit = std::min(range.length, declared);
    // For a 100-byte range, declared 40 gives limit 40, declared 150 gives limit 100, and
    // cut_after 10 lowers either to 10.
    if (f.cut_after) limit = std::min(limit, *f.cut_after);

    if (f.no_length) {
        // Both lambdas hold shared_ptr copies because httplib calls them after send_body has
        // returned.
        response.set_chunked_content_provider(content_type, [bytes, range, limit, f, stop](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && f.body_delay.count() > 0 && !stop->wait_for(f.body_delay)) return false;
            if (offset >= limit) {
                sink.done();
                return true;
            }
            std::size_t chunk = std::min(limit - offset, kChunk);
            if (f.bytes_per_second) {
                // A tenth of the rate per 100 ms tick, at least one byte: a rate of 1000 sends up
                // to 100 bytes per tick, a rate of 5 sends 1.
                chunk = std::min(chunk, std::max<std::size_t>(1, *f.bytes_per_second / 10));
                if (!stop->wait_for(kSlowTick)) return false;
            } else if (stop->stopping()) {
                return false;
            }
            return sink.write(bytes->data() + range.offset + offset, chunk);
        });
        return;
    }
    if (declared == 0) {
        response.set_header("Content-Length", "0");
        if (!content_type.empty()) response.set_header("Content-Type", content_type);
        return;
    }
    auto provider = [bytes, range, limit, f, stop](std::size_t offset, std::size_t length,
                                                   httplib::DataSink& sink) {
        if (offset == 0 && f.body_delay.count() > 0 && !stop->wait_for(f.body_delay)) return false;
        // Returning false makes httplib drop the connection. This is reached when declared is
        // greater than limit, since httplib stops asking once the declared bytes are written.
        if (offset >= limit) return false;
        std::size_t chunk = std::min({limit - offset, length, kChunk});
        if (f.bytes_per_second) {
            chunk = std::min(chunk, std::max<std::size_t>(1, *f.bytes_per_second / 10));
            if (!stop->wait_for(kSlowTick)) return false;
        } else if (stop->stopping()) {
            return false;
        }
        return sink.write(bytes->data() + range.offset + offset, chunk);
    };
    response.set_content_provider(declared, content_type, std::move(provider));
}

}  // namespace veltra::devserver
