/*
 * Joins the settings store, the window and the native window handling at start-up. The
 * setup_window function makes the settings adapter first and then the WindowShell that works on
 * it, and returns both in one owner. Once the window has been shown, schedule_window_icon_setup
 * sets its icon and queues the first placement.
 */
#include "app/window_setup.h"

#include <QIcon>
#include <QPointer>
#include <QQuickWindow>

#include <utility>

#include "app/shell_handlers.h"
#include "app/window_placement.h"
#include "app/window_presets.h"
#include "appearance_ui/drop_route.h"

namespace veltra::app {

namespace {

constexpr const char* kWindowIcon = ":/veltra/icons/veltra-launcher.svg";

/// The window's share of the settings, kept in the start-up's settings store so that the
/// remembered position and the tray hint reach settings.json.
class StoreShellSettings final : public ShellSettings {
public:
    StoreShellSettings(std::shared_ptr<SettingsStore> store, window::MainWindow& window)
        : store_(std::move(store)), window_(&window) {}

    std::optional<QPoint> window_position() const override {
        const auto& position = store_->settings().window.position;
        if (!position) return std::nullopt;
        return QPoint(position->x, position->y);
    }
    // Changes only the settings in memory; writing them takes a separate request_save, which lets
    // WindowShell gather many moves into one save.
    void set_window_position(QPoint position) override {
        store_->settings().window.position = WindowPosition{position.x(), position.y()};
    }
    bool tray_hint_shown() const override { return store_->settings().window.tray_hint_shown; }
    void set_tray_hint_shown() override { store_->settings().window.tray_hint_shown = true; }
    void request_save() override {
        // The saver needs the window for its notice, so a request after the window is gone does
        // nothing.
        if (window_) request_settings_save(*store_, *window_);
    }

private:
    std::shared_ptr<SettingsStore> store_;
    QPointer<window::MainWindow> window_;
};

}  // namespace

std::unique_ptr<ShellSettings> make_shell_settings(std::shared_ptr<SettingsStore> store,
                                                   window::MainWindow& window) {
    return std::make_unique<StoreShellSettings>(std::move(store), window);
}

// WindowShell keeps a reference to the settings, so they must exist first and outlive it.
// ShellWindow declares them before the shell and therefore destroys them after it.
std::unique_ptr<ShellWindow> setup_window(window::WindowHandle& handle, const std::shared_ptr<SettingsStore>& store) {
    auto shell = std::make_unique<ShellWindow>();
    shell->settings = make_shell_settings(store, handle.main());
    shell->shell = std::make_unique<WindowShell>(
        handle.quick_window(), handle.main(), *shell->settings,
        [](window::MainWindow& main, DropTarget zone, const std::filesystem::path& path) {
            appearance_ui::route_dropped_file(main, static_cast<std::uint8_t>(zone), path);
        });
    return shell;
}

void schedule_window_icon_setup(window::WindowHandle& handle, ShellWindow& shell, const WindowSettings& settings) {
    QQuickWindow& view = handle.quick_window();
    const QIcon icon(QString::fromLatin1(kWindowIcon));
    if (!icon.isNull()) view.setIcon(icon);
    // The index is that of an existing preset or 1, so it needs no range check here.
    const WindowPreset& preset = kWindowPresets[static_cast<std::size_t>(opening_preset_index(settings))];
    shell.shell->track_position();
    // Only queued here and done on a later turn of the event loop. The remembered position picks
    // the monitor, not the exact corner.
    schedule_window_placement(view, handle.main(), preset.width, preset.height, shell.settings->window_position());
}

}  // namespace veltra::app
