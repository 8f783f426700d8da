#pragma once
// What every game step shares with the game operations controller: the progress report
// and the reporter that forwards it to the window. The controller itself (its thread,
// operations and client state) grows here.

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>

namespace veltra::game {

/// One progress report. The window shows done / total as the bar when `determinate` is set
/// and `total` is not 0; a report with zero numbers shows the texts only.
struct ProgressUpdate {
    bool determinate = false;
    std::uint64_t total = 0;
    std::string status;
    std::string detail;
    std::uint64_t done = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_per_second = 0;  ///< 0 for none

    friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};

/// The running operation's progress reporter: callable at any time from any thread of the
/// operation. An empty reporter drops every report; call it through `report()`.
using ProgressReporter = std::function<void(const ProgressUpdate&)>;

/// Sends one report through `reporter` when it is set.
inline void report(const ProgressReporter& reporter, ProgressUpdate update) {
    if (reporter) reporter(update);
}

/// A report of texts only, every number zero.
[[nodiscard]] inline ProgressUpdate status_update(std::string status, std::string detail = {}) {
    ProgressUpdate update;
    update.status = std::move(status);
    update.detail = std::move(detail);
    return update;
}

/// `bytes` in MiB with one decimal and a decimal point ("5.0"), whatever the process locale:
/// players run Russian desktops, where printf would write a comma.
[[nodiscard]] inline std::string mebibytes_text(std::uint64_t bytes) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                       std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

}  // namespace veltra::game
