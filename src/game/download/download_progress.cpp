/*
 * Keeps the running byte and file counts of a batch and turns them into progress updates. A moving
 * file's bytes sit in the in-flight map and pass to the finished total once it is in place. One
 * mutex covers each change together with the report it may cause, so the reporter runs under that
 * lock and must not call back into this object.
 */
#include "game/download/download_progress.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "game/download/transfer_rules.h"
#include "support/utf8.h"

namespace veltra::game {

// The last report is dated one second back, so the first unforced call already passes the 200 ms
// test.
DownloadProgress::DownloadProgress(std::string label, std::optional<std::uint64_t> total_bytes,
                                   std::uint64_t files_total, ProgressReporter reporter,
                                   Clock::time_point now)
    : total_bytes_(total_bytes),
      label_(std::move(label)),
      started_at_(now),
      last_report_at_(now - std::chrono::seconds(1)),
      reporter_(std::move(reporter)),
      files_total_(files_total) {}

void DownloadProgress::emit_report(bool forced, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    emit_locked(forced, now);
}

void DownloadProgress::file_finished(const std::filesystem::path& target, std::uint64_t size,
                                     Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // The full size joins the finished total next; keeping the partial count too would count the
    // file twice.
    in_flight_.erase(target);
    finished_bytes_ = saturating_add(finished_bytes_, size);
    ++files_done_;
    emit_locked(false, now);
}

void DownloadProgress::track_file(const std::filesystem::path& target, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    in_flight_[target] = bytes;
}

void DownloadProgress::record_transfer(const std::filesystem::path& target, std::uint64_t length,
                                       std::uint64_t written, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    transferred_bytes_ = saturating_add(transferred_bytes_, length);
    // Replaces the old value, since `written` is a position in the file: resumed at 1000, a piece
    // of 500 gives 1500 here but adds 500 to the speed's bytes.
    in_flight_[target] = written;
    emit_locked(false, now);
}

void DownloadProgress::emit_locked(bool forced, Clock::time_point now) {
    // A default `now` is read before the lock is taken, so it can be older than the last report;
    // such a call is skipped.
    if (!forced && (now < last_report_at_ || now - last_report_at_ < kReportInterval)) return;
    last_report_at_ = now;

    ProgressUpdate update;
    update.determinate = total_bytes_.has_value();
    update.total = total_bytes_.value_or(0);
    update.status = label_;
    if (!in_flight_.empty()) {
        update.detail = path_to_utf8(in_flight_.begin()->first.filename());
    }
    std::uint64_t done = finished_bytes_;
    for (const auto& [path, bytes] : in_flight_) done = saturating_add(done, bytes);
    update.done = done;
    update.files_done = files_done_;
    update.files_total = files_total_;
    const double seconds =
        std::max(0.1, std::chrono::duration<double>(now - started_at_).count());
    const double speed = static_cast<double>(transferred_bytes_) / seconds;
    // This limit is 2^64 as a double; converting a value that large to the integer type would be
    // undefined.
    update.bytes_per_second =
        speed >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                        : static_cast<std::uint64_t>(speed < 0 ? 0 : speed);
    report(reporter_, std::move(update));
}

}  // namespace veltra::game
