#pragma once

#include <QTimer>

#include <memory>

#include "app/settings_saver.h"
#include "app/shell_settings.h"
#include "app/window_shell.h"
#include "window/window_handle.h"

namespace veltra::app {

/// The shell's side of the window that start-up keeps until after the event loop: the
/// window handling itself, the settings it reads and writes, and the removal watcher.
/// Destroy it before the window.
struct ShellWindow {
    std::unique_ptr<ShellSettings> settings;
    std::unique_ptr<WindowShell> shell;
    std::unique_ptr<QTimer> removal_watch;
};

/// Native window handling of the frameless window: the window buttons, system moves and
/// resizes, close, hiding into the notification area and restore, quit, the size presets and
/// position, and file drops. The last set-up step of start-up.
std::unique_ptr<ShellWindow> setup_window(window::WindowHandle& handle, const std::shared_ptr<SettingsStore>& store);

/// The window's share of the store's settings: the position and tray hint live in the
/// store's settings, and a save request goes to the saver with its notice on `window`.
[[nodiscard]] std::unique_ptr<ShellSettings> make_shell_settings(std::shared_ptr<SettingsStore> store,
                                                                 window::MainWindow& window);

/// Sets the window icon and places the window for the first time: the remembered size when
/// the settings keep it (else 1200×700), on the monitor of the remembered position. After the
/// first show.
void schedule_window_icon_setup(window::WindowHandle& handle, ShellWindow& shell, const WindowSettings& settings);

}  // namespace veltra::app
