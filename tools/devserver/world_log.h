#pragma once
// The world program's log: what its terminal shows and what its request log keeps.

#include "devserver/server.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace veltra::devserver {

/// Every line goes to `terminal` as it comes, as "devserver: <line>". With a request log, every
/// line goes to that file instead, and the terminal shows what a person acts on: the services'
/// events (the start and stop, e-mail codes, refusals) and the requests that fail (400 and up)
/// or change something (any method but GET and HEAD). Downloads — the reads that succeed: the
/// game's files, libraries and assets, pack files, Java — are counted per host and summed up in
/// one line every `period` while they come, and once more at the end. Every method may be called
/// from any thread.
class WorldLog {
public:
    explicit WorldLog(std::ostream& terminal);
    /// `request_log` is open for writing.
    WorldLog(std::ostream& terminal, std::ofstream request_log, std::chrono::milliseconds period);
    /// Stops the summing up at once and writes what it counted last.
    ~WorldLog();
    WorldLog(const WorldLog&) = delete;
    WorldLog& operator=(const WorldLog&) = delete;

    void line(std::string_view line);
    void request(const RequestRecord& request, std::string_view line);

    /// Whether the terminal sums `request` up rather than showing it: a GET or HEAD answered
    /// below 400.
    [[nodiscard]] static bool is_download(const RequestRecord& request);

private:
    enum class Where { Everywhere, RequestLogOnly, TerminalOnly };
    void write_locked(std::string_view line, Where where);
    void sum_up_until_stopped();
    void write_summary_locked();

    std::ostream& terminal_;
    std::ofstream request_log_;
    const bool summing_up_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;  // guards everything below and the writes
    /// Per host, since the last summary.
    std::map<std::string, std::uint64_t, std::less<>> downloads_;
    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread summary_;
};

}  // namespace veltra::devserver
