/*
 * Checks that a burst of setting changes becomes one write, that the last state reaches the disk
 * on finishing, and that each outcome turns into the right notice. The store counts save requests
 * and passes its state to the saver, which writes after a pause and reports the request's number
 * with a failure flag. SavedLog collects those reports under a mutex so that a test can wait for
 * them. A file may be read once its write is reported or `finish` has returned.
 */
#include "app/settings_saver.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace veltra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Records what the saver reports, as the window's posted `settings_saved` would see it.
class SavedLog {
public:
    // The callback holds a bare pointer to this log, so the log must outlive the saver; the tests
    // declare it first for that reason.
    SettingsSaver::SavedCallback callback() {
        return [this](std::int32_t id, bool failed) {
            std::lock_guard lock(mutex_);
            results_.emplace_back(id, failed);
            changed_.notify_all();
        };
    }
    // Gives up after 10 s and returns whatever has arrived, so callers check the size before
    // indexing. The condition is tested before sleeping, so an earlier report is not missed.
    std::vector<std::pair<std::int32_t, bool>> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return results_.size() >= count; });
        return results_;
    }
    std::vector<std::pair<std::int32_t, bool>> results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::int32_t, bool>> results_;
};

TEST(SettingsSaver, BurstOfChangesIsOneWriteOfTheLastState) {
    test::TempDir temp;
    // The test does not create `nested`; the saver has to.
    const fs::path path = temp / "nested" / "settings.json";
    SavedLog log;
    SettingsStore store(std::make_shared<SettingsSaver>(path, true, log.callback()), Settings{},
                        true);
    for (int i = 1; i <= 10; ++i) {
        // The values run from 3 to 12, so reading back 12 proves that the tenth state was written.
        store.settings().ram_gb = static_cast<std::uint8_t>(i + 2);
        EXPECT_EQ(store.request_save(), (SettingsNotice{"Сохранение…", false}));
    }
    const auto results = log.wait_for(1);
    ASSERT_EQ(results.size(), 1u);
    // The id is the number of the request: ten requests give one report, for number 10, and the
    // nine before it get none.
    EXPECT_EQ(results[0], std::make_pair(std::int32_t{10}, false));
    EXPECT_EQ(settings_saved_notice(store.save_counter(), 10, false),
              (SettingsNotice{"Сохранено", false}));
    EXPECT_EQ(load_settings(path).settings.ram_gb, 12);
    store.finish();
    EXPECT_EQ(log.results().size(), 1u) << "the final snapshot is not reported";
}

TEST(SettingsSaver, FinalSnapshotIsWrittenAtOnceDuringABurst) {
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    SavedLog log;
    // A long debounce: only the final message can end the wait in time.
    auto saver = std::make_shared<SettingsSaver>(path, true, log.callback(), 60s);
    SettingsStore store(saver, Settings{}, true);
    store.settings().ram_gb = 4;
    (void)store.request_save();
    // No save is requested for this change, so only `finish` can bring it to the disk.
    store.settings().window.position = WindowPosition{5, 6};
    store.finish();
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.settings.ram_gb, 4);
    EXPECT_EQ(loaded.settings.window.position, (WindowPosition{5, 6}));
    // The single report belongs to request 1, and it arrives although the 60 s pause has not run
    // out.
    EXPECT_EQ(log.results(), (std::vector<std::pair<std::int32_t, bool>>{{1, false}}));
    EXPECT_EQ(store.request_save(), (SettingsNotice{"Не удалось сохранить", true}))
        << "the saver is gone";
}

TEST(SettingsSaver, NotWritableRunNeverWrites) {
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    SettingsStore store(std::make_shared<SettingsSaver>(path, false, nullptr), Settings{}, false);
    EXPECT_EQ(store.request_save(), (SettingsNotice{"Файл недоступен для записи", true}));
    store.finish();
    EXPECT_FALSE(fs::exists(path));
}

TEST(SettingsSaver, FailedWriteIsReportedAndPrinted) {
    test::TempDir temp;
    // A plain file stands where the settings folder should be, so the write fails whatever the
    // user's permissions, even for root.
    std::ofstream(temp / "file") << "x";
    SavedLog log;
    SettingsStore store(
        std::make_shared<SettingsSaver>(temp / "file" / "settings.json", true, log.callback(), 1ms),
        Settings{}, true);
    testing::internal::CaptureStderr();
    (void)store.request_save();
    const auto results = log.wait_for(1);
    // Read after the report, so the saver must print the error before it calls back.
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(std::int32_t{1}, true));
    EXPECT_TRUE(printed.starts_with("Не удалось сохранить настройки: ")) << printed;
    EXPECT_EQ(settings_saved_notice(store.save_counter(), 1, true),
              (SettingsNotice{"Не удалось сохранить", true}));
    store.finish();
}

TEST(SettingsSaver, OnlyTheNewestResultChangesTheNotice) {
    auto counter = std::make_shared<std::uint64_t>(3);
    std::weak_ptr<const std::uint64_t> weak = counter;
    // Request 2 is older than the newest, 3, so its result gives no notice.
    EXPECT_FALSE(settings_saved_notice(weak, 2, false));
    EXPECT_EQ(settings_saved_notice(weak, 3, false), (SettingsNotice{"Сохранено", false}));
    *counter = (std::uint64_t{1} << 32) + 7;  // ids travel truncated to 32 bits
    // The counter is 4294967303, whose low 32 bits are 7, so id 7 still counts as the newest.
    EXPECT_TRUE(settings_saved_notice(weak, 7, false));
    // With the counter gone the weak pointer is expired, and a late result must be dropped.
    counter.reset();
    EXPECT_FALSE(settings_saved_notice(weak, 7, false));
}

}  // namespace
}  // namespace veltra::app
