#pragma once
// The window side of game operations: turning the player's actions into requests (sent at
// once, waiting in the single pending slot behind a background check, cancelling, or
// dropped), and carrying progress and results back into the window. UI thread unless noted.

#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "game/controller/controller.h"
#include "game_ui/controller_setup.h"
#include "window/main_window.h"

namespace veltra::game_ui {

/// What the window callbacks, the poll timer, the result closures and the controller thread
/// share. Its locks are never held together.
struct ControllerShared {
    QPointer<window::MainWindow> window;
    QThread* ui_thread = nullptr;
    /// A request was sent and its result is not applied yet.
    std::atomic<bool> busy{false};
    std::mutex pending_mutex;
    std::optional<game::GameOperation> pending;  ///< waits for the background check to end
    std::unique_ptr<QTimer> poll_timer;
    std::unique_ptr<game::GameController> controller;

    /// The running request is a pack poll that has shown nothing.
    [[nodiscard]] std::atomic<bool>& background_check() { return controller->background_check(); }
    /// On the UI thread with the window still there.
    [[nodiscard]] window::MainWindow* ui_window() const;
};

// Submission.
void submit_operation(const ControllerHandle& handle, game::GameOperation operation);
void queue_operation(const ControllerHandle& handle, window::MainWindow& window, game::GameOperation operation);
/// What the primary button asks for in the window's state; may open the install-folder
/// chooser instead (a first install).
[[nodiscard]] std::optional<game::GameOperation> read_primary_request(window::MainWindow& window);
void on_primary_action(const ControllerHandle& handle);
void on_game_menu_action(const ControllerHandle& handle, int action);
void on_install_folder_confirmed(const ControllerHandle& handle);
void on_apply_path(const ControllerHandle& handle, const QString& path);
/// The tick of the background modpack check.
void submit_pack_poll(const ControllerHandle& handle);

// Progress and results.
/// The reporter of one request: any thread; coalesces into one queued closure at a time.
[[nodiscard]] game::ProgressReporter make_progress_reporter(QPointer<window::MainWindow> window,
                                                            std::atomic<bool>* background_check, bool pack_poll);
/// Writes one report into the status line, the progress bar and the detail line.
void write_progress(window::MainWindow& window, const game::ProgressUpdate& update);
/// The end of an operation in the window, then the waiting request sent or dropped.
void apply_operation_result(const ControllerHandle& handle, window::MainWindow& window, const game::OperationReport& report);
/// A failure of the controller itself, posted to the window; any thread.
void show_operation_error(const ControllerHandle& handle, std::string text);

}  // namespace veltra::game_ui
