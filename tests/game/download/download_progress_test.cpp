/*
 * Feeds DownloadProgress made-up times and byte counts and checks which reports come out and what
 * they hold. The time of each event is passed in, so no test has to sleep. The tests rely on one
 * start time that all later moments are offset from.
 */
#include "game/download/download_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadProgress::Clock;

struct Recorder {
    std::vector<ProgressUpdate> updates;
    ProgressReporter reporter() {
        // The reporter keeps a pointer to this Recorder, which must therefore outlive the progress
        // object and stay where it is.
        return [this](const ProgressUpdate& update) { updates.push_back(update); };
    }
};

TEST(DownloadProgress, ReportsAtMostEvery200Milliseconds) {
    Recorder recorder;
    const auto start = Clock::now();
    DownloadProgress progress("Ресурсы Minecraft", 300, 2, recorder.reporter(), start);
    progress.emit_report(true, start);
    ASSERT_EQ(recorder.updates.size(), 1u);

    progress.track_file("/game/a.bin", 10);
    // The first number is what has just arrived, the second how much of the file is there: 10
    // bytes on disk plus 40 make 50. Only 50 ms have passed since the last report, so none is
    // sent.
    progress.record_transfer("/game/a.bin", 40, 50, start + 50ms);
    EXPECT_EQ(recorder.updates.size(), 1u);
    progress.record_transfer("/game/a.bin", 50, 100, start + 250ms);
    ASSERT_EQ(recorder.updates.size(), 2u);
    const ProgressUpdate& update = recorder.updates.back();
    EXPECT_TRUE(update.determinate);
    EXPECT_EQ(update.total, 300u);
    EXPECT_EQ(update.status, "Ресурсы Minecraft");
    EXPECT_EQ(update.detail, "a.bin");
    EXPECT_EQ(update.done, 100u);
    EXPECT_EQ(update.files_total, 2u);
    EXPECT_EQ(update.bytes_per_second, 360u);  // 90 bytes in 0.25 s

    // A clock that reads earlier than the last report gives nothing unless forced.
    progress.file_finished("/game/a.bin", 100, start + 100ms);
    EXPECT_EQ(recorder.updates.size(), 2u);
    // Forcing skips the time check and shows that the quiet call above was still counted: the file
    // is finished and its name is gone from the detail.
    progress.emit_report(true, start + 100ms);
    ASSERT_EQ(recorder.updates.size(), 3u);
    EXPECT_EQ(recorder.updates.back().files_done, 1u);
    EXPECT_EQ(recorder.updates.back().done, 100u);
    EXPECT_EQ(recorder.updates.back().detail, "");
}

TEST(DownloadProgress, FilesFoundOnDiskCountNoSpeedAndUnknownTotalStaysUnknown) {
    Recorder recorder;
    const auto start = Clock::now();
    DownloadProgress progress("Файлы сборки", std::nullopt, 1, recorder.reporter(), start);
    // These 1000 bytes count as done, but no transfer was recorded for them, so the speed stays 0.
    progress.file_finished("/game/b.bin", 1000, start + 1s);
    ASSERT_EQ(recorder.updates.size(), 1u);
    EXPECT_FALSE(recorder.updates.back().determinate);
    EXPECT_EQ(recorder.updates.back().bytes_per_second, 0u);
    EXPECT_EQ(recorder.updates.back().done, 1000u);
}

}  // namespace
}  // namespace veltra::game
