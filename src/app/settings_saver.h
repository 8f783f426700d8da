#pragma once
// The settings saver: the one thread that writes settings.json, so no settings file I/O
// happens on the UI thread after start-up. Bursts of changes are coalesced: a write happens
// 200 ms after the last change of a burst, and at shutdown the final snapshot is written at
// once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/settings.h"

namespace veltra::app {

// The notice of the settings page (memory card) and its error flag.
inline constexpr std::string_view kSettingsSavingText = "Сохранение…";
inline constexpr std::string_view kSettingsSavedText = "Сохранено";
inline constexpr std::string_view kSettingsSaveFailedText = "Не удалось сохранить";
inline constexpr std::string_view kSettingsNotWritableText = "Файл недоступен для записи";

struct SettingsNotice {
    std::string text;
    bool error = false;

    friend bool operator==(const SettingsNotice&, const SettingsNotice&) = default;
};

class SettingsSaver {
public:
    /// Runs on the saver thread after every write: the request id of the written snapshot
    /// (truncated to 32 bits) and whether the write failed. The window posts it to the UI
    /// thread as `settings_saved`; it must not touch UI objects itself.
    using SavedCallback = std::function<void(std::int32_t request_id, bool failed)>;

    /// Starts the thread. When `writable` is false the final snapshot is never written (a
    /// not-writable run never sends `Save`). When the system refuses the thread, `start_error`
    /// says why (the start-up ends with it) and every `request_save` returns false.
    SettingsSaver(std::filesystem::path path, bool writable, SavedCallback on_saved,
                  std::chrono::milliseconds debounce = std::chrono::milliseconds(200));
    /// Closes the channel: a pending burst is still written, then the thread is joined.
    ~SettingsSaver();
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    /// Queues a snapshot; false when the saver has already ended. Any thread.
    bool request_save(Settings snapshot, std::uint64_t request_id);
    /// Sends the final snapshot and joins the thread; later calls do nothing. Shutdown only.
    void finish(Settings final_snapshot);
    /// The system's refusal of the saver thread; empty when it runs or ran.
    [[nodiscard]] std::error_code start_error() const { return start_error_; }

private:
    struct Message {
        Settings snapshot;
        std::uint64_t request_id = 0;
        bool final = false;
    };
    enum class Wait { Message, TimedOut, Closed };

    void run();
    Wait next(std::optional<std::chrono::steady_clock::time_point> deadline, Message& out);
    void write(const Settings& snapshot, std::uint64_t request_id);

    std::filesystem::path path_;
    bool writable_;
    SavedCallback on_saved_;
    std::chrono::milliseconds debounce_;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> queue_;
    bool closed_ = false;  // no more messages will come
    bool ended_ = false;   // the thread has left its loop
    std::error_code start_error_;
    std::thread thread_;
};

/// The UI thread's handle of the settings: the saver, the current settings (changed in
/// place by the settings handlers) and the save request counter.
class SettingsStore {
public:
    SettingsStore(std::shared_ptr<SettingsSaver> saver, Settings settings, bool writable);

    [[nodiscard]] Settings& settings() { return settings_; }
    [[nodiscard]] const Settings& settings() const { return settings_; }
    [[nodiscard]] bool writable() const { return writable_; }
    /// The counter, held weakly by the handler of `settings_saved`.
    [[nodiscard]] std::weak_ptr<const std::uint64_t> save_counter() const { return counter_; }

    /// Called after every change of the settings: sends a snapshot to the saver and returns
    /// the notice the window shows now ("Сохранение…", or an error notice when the file is
    /// not writable or the saver is gone).
    [[nodiscard]] SettingsNotice request_save();
    /// Shutdown: sends the final snapshot and joins the saver.
    void finish();

private:
    std::shared_ptr<SettingsSaver> saver_;
    Settings settings_;
    std::shared_ptr<std::uint64_t> counter_ = std::make_shared<std::uint64_t>(0);
    bool writable_;
};

/// The handler of `settings_saved` (UI thread): the notice to show, or nothing when the
/// counter is gone or a newer request is pending.
[[nodiscard]] std::optional<SettingsNotice> settings_saved_notice(
    const std::weak_ptr<const std::uint64_t>& counter, std::int32_t request_id, bool failed);

}  // namespace veltra::app
