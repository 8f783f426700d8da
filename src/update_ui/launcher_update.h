#pragma once
// The launcher's side of its self-update while the window is open: the start-up check, the
// download on acceptance, the dismissal, and the 150 ms tick on the UI thread that turns the
// worker threads' messages into the window's update properties and hands a staged update
// to the updater.

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/result.h"
#include "update/release_check.h"
#include "update/update_layout.h"
#include "update/update_transports.h"
#include "window/main_window.h"

namespace veltra::update_ui {

/// What an update worker tells the UI thread.
struct UpdateMessage {
    enum class Kind { Available, Progress, Staged, DownloadFailed, NoUpdate };
    Kind kind = Kind::NoUpdate;
    std::optional<update::UpdateOffer> offer;              // Available
    float progress = 0.0f;                                 // Progress
    std::optional<update::UpdateTransaction> transaction;  // Staged
};

/// Many senders, one receiver on the UI thread. A send fails once the receiver is gone.
class UpdateChannel {
public:
    [[nodiscard]] bool send(UpdateMessage message);
    [[nodiscard]] std::vector<UpdateMessage> take_all();
    void close();

private:
    std::mutex mutex_;
    std::deque<UpdateMessage> queue_;
    bool closed_ = false;
};

/// Time limits of the window side; production values by default.
struct LauncherUpdateLimits {
    std::chrono::milliseconds check_delay{900};
    /// How long a started updater has to arm before the installation counts as failed.
    std::chrono::milliseconds armed_limit{30'000};
};

/// The update state shared by the two dialog callbacks and the tick. UI thread only, apart
/// from the channel and the workers.
class LauncherUpdate {
public:
    LauncherUpdate(QPointer<window::MainWindow> window, std::string repository_url, update::InstallLayout layout,
                   update::NetworkSettings network, LauncherUpdateLimits limits = {});
    /// Stops the transfers and joins every worker.
    ~LauncherUpdate();
    LauncherUpdate(const LauncherUpdate&) = delete;
    LauncherUpdate& operator=(const LauncherUpdate&) = delete;

    /// Registers the two dialog callbacks, starts the check thread and then the 150 ms tick.
    /// The system's refusal of the check thread, which ends the start-up (no tick then).
    [[nodiscard]] std::error_code start();
    /// One tick: the last result, the waiting messages, the installation hand-over.
    void apply_update_messages();
    void on_install_update();
    void on_dismiss_update();

private:
    void update_failed(const QString& text);
    [[nodiscard]] std::optional<QString> update_wait_text() const;
    void check_thread();
    void install_thread(update::UpdateOffer accepted);
    /// Runs `work` on a worker thread; the system's refusal of it (nothing while stopping,
    /// when the work is dropped).
    [[nodiscard]] std::error_code spawn(std::function<void()> work);
    /// Sleeps up to `delay`; false when the launcher shuts down meanwhile.
    bool pause(std::chrono::milliseconds delay);

    QPointer<window::MainWindow> window_;
    std::string repository_url_;
    update::InstallLayout layout_;
    update::NetworkSettings network_;
    LauncherUpdateLimits limits_;
    std::shared_ptr<UpdateChannel> channel_ = std::make_shared<UpdateChannel>();
    std::optional<update::UpdateOffer> offer_;
    std::optional<update::UpdateTransaction> staged_;
    std::optional<platform::ChildProcess> updater_;
    std::chrono::steady_clock::time_point updater_started_;
    QTimer timer_;
    std::atomic<bool> stop_{false};
    std::mutex workers_mutex_;
    std::condition_variable stop_signal_;
    std::vector<std::thread> workers_;
};

/// Sets up the self-update when this install has a layout and an update source; otherwise
/// writes "Launcher updates: " and the reason to standard error and returns nothing. Fails
/// when the system refuses the check thread: the launcher cannot start then.
[[nodiscard]] Result<std::unique_ptr<LauncherUpdate>, std::string> start_launcher_update(
    QPointer<window::MainWindow> window);

}  // namespace veltra::update_ui
