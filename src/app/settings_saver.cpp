/*
 * Queues settings snapshots from callers and writes them to disk on one thread of its own. A
 * snapshot goes through request_save into the mutex-guarded queue, run takes it out with next and
 * holds it while newer ones replace it, and write stores the survivor and reports its request id.
 * finish and the destructor close the queue and join the thread. The store numbers its requests,
 * and settings_saved_notice uses the number to drop outcomes that a newer request has overtaken.
 */
#include "app/settings_saver.h"

#include <cstdio>

#include "platform/thread_start.h"

namespace veltra::app {

SettingsSaver::SettingsSaver(std::filesystem::path path, bool writable, SavedCallback on_saved,
                             std::chrono::milliseconds debounce)
    : path_(std::move(path)),
      writable_(writable),
      on_saved_(std::move(on_saved)),
      debounce_(debounce) {
    // Started in the body, once all members are built, because run uses the mutex and the queue at
    // once.
    auto thread = platform::start_thread([this] { run(); });
    if (!thread) {
        // Without its thread the saver has ended before it began: every save request fails.
        ended_ = true;
        start_error_ = thread.error();
        return;
    }
    thread_ = std::move(*thread);
}

SettingsSaver::~SettingsSaver() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SettingsSaver::request_save(Settings snapshot, std::uint64_t request_id) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || ended_) return false;
        queue_.push_back(Message{std::move(snapshot), request_id, false});
    }
    arrived_.notify_all();
    return true;
}

void SettingsSaver::finish(Settings final_snapshot) {
    {
        std::lock_guard lock(mutex_);
        // Queued under the same lock that sets closed_, so nothing can line up behind the final
        // snapshot and a second call adds none.
        if (!closed_) queue_.push_back(Message{std::move(final_snapshot), 0, true});
        closed_ = true;
    }
    arrived_.notify_all();
    if (thread_.joinable()) thread_.join();
}

SettingsSaver::Wait SettingsSaver::next(
    std::optional<std::chrono::steady_clock::time_point> deadline, Message& out) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !queue_.empty() || closed_; };
    if (deadline) {
        if (!arrived_.wait_until(lock, *deadline, ready)) return Wait::TimedOut;
    } else {
        arrived_.wait(lock, ready);
    }
    // Messages queued before closing are still handed out; Closed is returned only once the queue
    // is empty.
    if (queue_.empty()) return Wait::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::Message;
}

void SettingsSaver::run() {
    Message message;
    while (next(std::nullopt, message) == Wait::Message) {
        if (message.final) {
            // A failure at shutdown has nobody left to tell.
            if (writable_) (void)save_settings(path_, message.snapshot);
            break;
        }
        Settings pending = std::move(message.snapshot);
        std::uint64_t request_id = message.request_id;
        bool last = false;
        for (;;) {
            // The deadline restarts with each message: with a 200 ms debounce, requests at 0, 150
            // and 300 ms give one write at about 500 ms.
            const auto deadline = std::chrono::steady_clock::now() + debounce_;
            const Wait wait = next(deadline, message);
            // Closed ends the wait as a timeout does, so the pending snapshot is still written
            // below.
            if (wait != Wait::Message) break;
            pending = std::move(message.snapshot);
            // The final message carries id 0, so request_id keeps the number of the last ordinary
            // request, the one the UI compares.
            if (message.final) {
                last = true;
                break;
            }
            request_id = message.request_id;
        }
        write(pending, request_id);
        if (last) break;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
}

void SettingsSaver::write(const Settings& snapshot, std::uint64_t request_id) {
    auto saved = save_settings(path_, snapshot);
    if (!saved) std::fprintf(stderr, "Не удалось сохранить настройки: %s\n", saved.error().c_str());
    if (on_saved_) on_saved_(static_cast<std::int32_t>(request_id), !saved.has_value());
}

SettingsStore::SettingsStore(std::shared_ptr<SettingsSaver> saver, Settings settings,
                             bool writable)
    : saver_(std::move(saver)), settings_(std::move(settings)), writable_(writable) {}

SettingsNotice SettingsStore::request_save() {
    if (!writable_) return SettingsNotice{std::string(kSettingsNotWritableText), true};
    // Advanced even when the saver then refuses, so the late outcome of an earlier request cannot
    // replace the error notice.
    const std::uint64_t request_id = ++*counter_;
    if (!saver_ || !saver_->request_save(settings_, request_id)) {
        return SettingsNotice{std::string(kSettingsSaveFailedText), true};
    }
    return SettingsNotice{std::string(kSettingsSavingText), false};
}

void SettingsStore::finish() {
    if (saver_) saver_->finish(settings_);
}

std::optional<SettingsNotice> settings_saved_notice(
    const std::weak_ptr<const std::uint64_t>& counter, std::int32_t request_id, bool failed) {
    const auto current = counter.lock();
    if (!current) return std::nullopt;
    // Both sides are cut to 32 bits, so the match still works once the 64-bit counter outgrows
    // them: 4294967297 compares as 1.
    if (static_cast<std::int32_t>(*current) != request_id) return std::nullopt;
    return SettingsNotice{std::string(failed ? kSettingsSaveFailedText : kSettingsSavedText),
                          failed};
}

}  // namespace veltra::app
