#pragma once
// The progress of one download batch, shared by its transfers: byte and file counts turned
// into progress reports at most every 200 ms.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "game/progress.h"

namespace veltra::game {

class DownloadProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReportInterval{200};

    /// `total_bytes` is absent when a file of the batch has no expected size.
    DownloadProgress(std::string label, std::optional<std::uint64_t> total_bytes,
                     std::uint64_t files_total, ProgressReporter reporter,
                     Clock::time_point now = Clock::now());

    /// Reports now when forced, else only when 200 ms have passed since the last report.
    void emit_report(bool forced, Clock::time_point now = Clock::now());
    /// A file is in place (found valid or just verified): counts it and maybe reports.
    void file_finished(const std::filesystem::path& target, std::uint64_t size,
                       Clock::time_point now = Clock::now());
    /// A transfer starts with `bytes` already on disk; no report.
    void track_file(const std::filesystem::path& target, std::uint64_t bytes);
    /// A piece of `length` bytes arrived; `written` bytes of the file are on disk now.
    void record_transfer(const std::filesystem::path& target, std::uint64_t length,
                         std::uint64_t written, Clock::time_point now = Clock::now());

private:
    void emit_locked(bool forced, Clock::time_point now);

    std::mutex mutex_;
    std::optional<std::uint64_t> total_bytes_;
    std::string label_;
    Clock::time_point started_at_;
    Clock::time_point last_report_at_;
    std::map<std::filesystem::path, std::uint64_t> in_flight_;
    ProgressReporter reporter_;
    std::uint64_t finished_bytes_ = 0;
    std::uint64_t files_done_ = 0;
    std::uint64_t files_total_ = 0;
    std::uint64_t transferred_bytes_ = 0;
};

}  // namespace veltra::game
