#pragma once
// The world program's log: what its terminal shows and what its request log keeps.

#include "devserver/server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace veltra::devserver {

/// `at` in UTC, ISO 8601 with milliseconds: "2026-12-17T21:03:04.123Z". Written without the
/// process locale.
[[nodiscard]] std::string utc_time(std::chrono::system_clock::time_point at);

/// Every line goes to `terminal` as it comes, as "devserver: <line>". With a request log, every
/// line goes to that file instead, after its UTC time in ISO 8601 with milliseconds
/// ("2026-12-17T21:03:04.123Z devserver: <line>"), and the terminal shows only what a person
/// acts on or waits for (`shown`): the services' events (the start and stop, e-mail codes, the
/// game's join and leave), the requests that change something, the failed ones, and the
/// downloads summed up per host in one line every `period` while they come, and once more at
/// the end. A failure shows once; its repeats are counted in one later line ("… -> 404 (again
/// 19 times)") once they have stopped for `kRepeatsEndAfter` periods, or at the end. Every
/// method may be called from any thread.
class WorldLog {
public:
    /// How many quiet periods end a failure's repeats: with the program's period of 3 s, a
    /// minute, longer than the launcher's slowest poll (30 s), so a poll that keeps failing
    /// is one line until it stops.
    static constexpr int kRepeatsEndAfter = 20;

    explicit WorldLog(std::ostream& terminal);
    /// `request_log` is open for writing.
    WorldLog(std::ostream& terminal, std::ofstream request_log, std::chrono::milliseconds period);
    /// Stops the summing up at once and writes what it counted last.
    ~WorldLog();
    WorldLog(const WorldLog&) = delete;
    WorldLog& operator=(const WorldLog&) = delete;

    void line(std::string_view line);
    void request(const RequestRecord& request, std::string_view line);
    /// Writes what the summing up has counted so far, then `line`: the terminal's last line
    /// unless requests still come.
    void last_line(std::string_view line);

    /// What the terminal does with a request when there is a request log.
    enum class Shown {
        Line,     ///< shows its line: a change or a failure
        Summed,   ///< counts it in the downloads' summary: a download that succeeds
        Omitted,  ///< only the request log has it: a read, or the 404 a probe expects
    };
    [[nodiscard]] static Shown shown(const RequestRecord& request);

private:
    using Clock = std::chrono::steady_clock;
    enum class Where { Everywhere, RequestLogOnly, TerminalOnly };
    /// A failure's line already shown, and how often it came again since.
    struct Repeats {
        std::uint64_t again = 0;
        Clock::time_point last;
    };

    void write_locked(std::string_view line, Where where);
    void fail_locked(std::string_view line);
    void sum_up_until_stopped();
    void write_summary_locked();
    /// Writes the counts of the repeats that ended before `ended` (all: `time_point::max()`).
    void write_repeats_locked(Clock::time_point ended);

    std::ostream& terminal_;
    std::ofstream request_log_;
    const bool summing_up_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;  // guards everything below and the writes
    /// Per host, since the last summary.
    std::map<std::string, std::uint64_t, std::less<>> downloads_;
    /// Per failure line, until its repeats end.
    std::map<std::string, Repeats, std::less<>> failures_;
    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread summary_;
};

}  // namespace veltra::devserver
