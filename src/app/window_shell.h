#pragma once
// The native window's behaviour: close, hiding into the notification area and restore, the
// window buttons, moves and resizes, the size presets and position, and file drops.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/drop_target.h"
#include "app/shell_settings.h"
#include "window/shell_workers.h"
#include "app/tray_icon.h"
#include "window/main_window.h"

class QWindow;

namespace veltra::app {

/// Hands a dropped file with its zone to the code that acts on it (the add-ons code).
using DropRouter = std::function<void(window::MainWindow&, DropTarget, const std::filesystem::path&)>;

/// The shell's side of the window, built by setup_window and kept by start-up until the
/// event loop has ended. UI thread. Its workers are joined by `stop_workers()` (at the latest
/// on destruction), before the toolkit goes.
class WindowShell final : public QObject {
public:
    /// Registers the window callbacks of the close, tray and window buttons, and watches the
    /// window's events (close request, drags and drops, focus, exposure, moves, resizes,
    /// screen changes). `settings` outlives the shell.
    WindowShell(QWindow& view, window::MainWindow& window, ShellSettings& settings, DropRouter route_drop);
    ~WindowShell() override;

    /// The workers of links, documents, news and the game folder.
    [[nodiscard]] window::ShellWorkers& workers() { return workers_; }

    /// Creates the notification-area icon; prints "Launcher tray: " and the reason on
    /// standard error and goes on without one when the desktop has none.
    void create_tray_icon();
    /// Removes the icon (after the event loop).
    void remove_tray_icon();

    /// Hides the window into the notification area. False when it stays on screen (no icon).
    bool hide_to_tray();
    /// Shows, un-minimises and focuses the window.
    void restore_from_tray();
    /// Hides the window and ends the event loop.
    void hide_main_window();
    /// What the close button and the window manager's close request do.
    void close_requested();

    /// The tray's "Открыть папку игры": opens the game folder on a worker as the game-folder
    /// operation does; a failure shows its text as the notice and brings the window back.
    void open_game_folder();

    /// Ends the workers (cancel and join). Idempotent.
    void stop_workers() { workers_.stop(); }
    /// From now on moves are remembered as the window position. Until the first placement the
    /// window's position is the window system's, not the player's, and a window that never
    /// shows must leave settings.json alone.
    void track_position() { tracks_position_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void register_callbacks();
    void on_file_hover();
    void after_geometry_change(bool moved_or_resized);
    [[nodiscard]] bool is_visible() const;

    QPointer<QWindow> view_;
    QPointer<window::MainWindow> window_;
    ShellSettings& settings_;
    DropRouter route_drop_;
    window::ShellWorkers workers_;
    std::unique_ptr<TrayIcon> tray_;
    std::optional<std::filesystem::path> hovered_path_;
    std::optional<QPointF> hover_point_;
    QTimer hover_poll_;
    QTimer position_save_;
    bool tracks_position_ = false;
};

}  // namespace veltra::app
