#pragma once
// The launcher's icon in the desktop's notification area, with its menu and one-time hint.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/tray_host.h"
#include "support/result.h"
#include "window/main_window.h"

class QMenu;
class QSystemTrayIcon;

namespace veltra::app {

/// Commands of the icon and its menu.
enum class TrayCommand { Open = 0, Settings = 1, GameFolder = 2, Quit = 3 };

/// The icon, its four-item menu ("Открыть лаунчер" as default, "Настройки", "Открыть папку
/// игры", "Выйти из лаунчера") and the balloon. UI thread; needs the QApplication.
///
/// It follows the notification-area host: when the host comes back the icon is added
/// again and `tray_available` takes the result; when the host goes and has not come back
/// within the grace time, `tray_available` becomes false and the window is restored, whatever
/// its state (later closes then end the launcher instead of hiding it).
class TrayIcon {
public:
    /// What the commands do; `restore` brings the window back, `open_game_folder` opens the
    /// game folder (it restores the window itself when that fails).
    struct Actions {
        std::function<void()> restore;
        std::function<void()> open_game_folder;
    };

    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    /// Shows the icon, sets `tray_available` and registers `tray_notice_requested`. Fails
    /// (nothing shown, the property left false) when the desktop has no notification area
    /// (`host` is null or absent).
    static Result<std::unique_ptr<TrayIcon>, std::string> create(
        window::MainWindow& window, Actions actions, std::unique_ptr<TrayHost> host = desktop_tray_host(),
        std::chrono::milliseconds grace = std::chrono::seconds(3));

    /// Runs one command as the icon's menu does. UI thread.
    void run_command(TrayCommand command);

    /// Shows the one-time hint; true when the desktop accepted it.
    bool show_balloon();

private:
    TrayIcon(window::MainWindow& window, Actions actions, std::unique_ptr<TrayHost> host,
             std::chrono::milliseconds grace);
    void host_changed();
    void apply_status(bool added);

    QPointer<window::MainWindow> window_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<TrayHost> host_;
    QTimer grace_;                      ///< runs while the host is gone
    std::unique_ptr<QObject> context_;  ///< receiver of the icon's signals; goes first
};

}  // namespace veltra::app
