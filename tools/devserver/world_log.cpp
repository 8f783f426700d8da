/*
 * Writes log lines to the terminal and, when given a request log, to that file with a time in
 * front. With a request log the terminal is kept short: routine requests go to the file only,
 * downloads are counted per host, and a repeated failure is shown once. A background thread turns
 * those counts into terminal lines every period. One mutex guards the counts, the streams and the
 * stop flag, and methods ending in `_locked` expect the caller to hold it.
 */
#include "devserver/world_log.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace veltra::devserver {
namespace {

/// `value` in decimal with at least `width` digits.
void append_digits(std::string& text, long long value, int width) {
    // The longest `long long` takes 20 characters with its sign, so the conversion always fits.
    // `width` is a minimum: 7 at width 3 gives "007", while 12345 at width 4 is not cut.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(std::max(0, width - static_cast<int>(end - digits)), '0');
    text.append(digits, end);
}

}  // namespace

std::string utc_time(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // `floor` rounds towards the past, so times before 1970 work as well: one millisecond before
    // the epoch gives "1969-12-31T23:59:59.999Z".
    const auto milliseconds_since = floor<milliseconds>(at);
    const auto day = floor<days>(milliseconds_since);
    const year_month_day date{day};
    const hh_mm_ss time{milliseconds_since - day};
    std::string text;
    append_digits(text, static_cast<int>(date.year()), 4);
    text += '-';
    append_digits(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    append_digits(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    append_digits(text, time.hours().count(), 2);
    text += ':';
    append_digits(text, time.minutes().count(), 2);
    text += ':';
    append_digits(text, time.seconds().count(), 2);
    text += '.';
    append_digits(text, time.subseconds().count(), 3);
    text += 'Z';
    return text;
}

WorldLog::WorldLog(std::ostream& terminal) : terminal_(terminal), summing_up_(false), period_(0) {}

// The thread starts during construction and uses the other members at once, so `summary_` must be
// declared after all the members it touches.
WorldLog::WorldLog(std::ostream& terminal, std::ofstream request_log,
                   std::chrono::milliseconds period)
    : terminal_(terminal),
      request_log_(std::move(request_log)),
      summing_up_(true),
      period_(period),
      summary_([this] { sum_up_until_stopped(); }) {}

// Without a request log no thread was started, and there is nothing to join. The flag is set under
// the mutex so that the thread cannot miss it between testing it and going to sleep. The lock is
// released before `join`, because the thread needs the mutex to finish.
WorldLog::~WorldLog() {
    if (!summary_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    summary_.join();
}

// A failed request gets a line, except a probe answered 404. Among the others, a POST gets a line,
// a GET of a download is summed, and any other GET or HEAD is omitted from the terminal.
WorldLog::Shown WorldLog::shown(const RequestRecord& request) {
    if (request.status >= 400) {
        return request.traffic == Traffic::Probe && request.status == 404 ? Shown::Omitted
                                                                          : Shown::Line;
    }
    if (request.method != "GET" && request.method != "HEAD") return Shown::Line;
    return request.traffic == Traffic::Download ? Shown::Summed : Shown::Omitted;
}

void WorldLog::line(std::string_view line) {
    std::lock_guard lock(mutex_);
    write_locked(line, Where::Everywhere);
}

void WorldLog::request(const RequestRecord& request, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!summing_up_) return write_locked(line, Where::Everywhere);
    const Shown what = shown(request);
    if (what == Shown::Line && request.status >= 400) return fail_locked(line);
    if (what == Shown::Summed) ++downloads_[request.host];
    write_locked(line, what == Shown::Line ? Where::Everywhere : Where::RequestLogOnly);
}

// Pending counts and repeats are written first, so they come before the closing line. The latest
// possible time point makes every recorded failure count as ended.
void WorldLog::last_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (summing_up_) {
        write_summary_locked();
        write_repeats_locked(Clock::time_point::max());
    }
    write_locked(line, Where::Everywhere);
}

// Failures are the same only if their whole line is equal. Three equal ones give one terminal line
// and `again` = 2, later reported as "(again 2 times)".
void WorldLog::fail_locked(std::string_view line) {
    auto [repeats, first] = failures_.try_emplace(std::string(line));
    if (!first) ++repeats->second.again;
    repeats->second.last = Clock::now();
    write_locked(line, first ? Where::Everywhere : Where::RequestLogOnly);
}

void WorldLog::write_locked(std::string_view line, Where where) {
    // One write per line: the terminal is shared with other programs.
    std::string text = "devserver: ";
    text.append(line);
    text += '\n';
    if (summing_up_ && where != Where::TerminalOnly) {
        const std::string timed = utc_time(std::chrono::system_clock::now()) + " " + text;
        request_log_.write(timed.data(), static_cast<std::streamsize>(timed.size()));
        request_log_.flush();
    }
    if (where != Where::RequestLogOnly) {
        terminal_.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
    }
}

void WorldLog::sum_up_until_stopped() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The wait releases the mutex, so other threads can log meanwhile, and it ends early when
        // the destructor sets `stopping_`. That last round reports all remaining repeats, not just
        // those that have gone quiet.
        stop_.wait_for(lock, period_, [this] { return stopping_; });
        write_summary_locked();
        write_repeats_locked(stopping_ ? Clock::time_point::max()
                                       : Clock::now() - kRepeatsEndAfter * period_);
    }
}

// Reports and forgets failures last seen before `ended`; later ones stay and keep counting. A
// forgotten failure that comes back is shown in full again.
void WorldLog::write_repeats_locked(Clock::time_point ended) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        const auto& [line, repeats] = *it;
        if (repeats.last >= ended) {
            ++it;
            continue;
        }
        // The request log has each of them.
        if (repeats.again > 0) {
            write_locked(line + " (again " + std::to_string(repeats.again) +
                             (repeats.again == 1 ? " time)" : " times)"),
                         Where::TerminalOnly);
        }
        // `line` and `repeats` refer into this entry, so it is erased only after they have been
        // used.
        it = failures_.erase(it);
    }
}

// Counts are cleared on each summary, so a line covers only the downloads since the one before.
// With a at 3 and b at 5 it reads "8 downloads: b 5, a 3"; hosts with equal counts keep their
// order from `downloads_`.
void WorldLog::write_summary_locked() {
    if (downloads_.empty()) return;
    std::vector<std::pair<std::string, std::uint64_t>> hosts(downloads_.begin(), downloads_.end());
    downloads_.clear();
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::uint64_t total = 0;
    std::string each;
    for (const auto& [host, count] : hosts) {
        total += count;
        each += (each.empty() ? "" : ", ") + host + " " + std::to_string(count);
    }
    // The request log has each of them.
    write_locked(std::to_string(total) + (total == 1 ? " download: " : " downloads: ") + each,
                 Where::TerminalOnly);
}

}  // namespace veltra::devserver
