#include "app/window_setup.h"

#include <QIcon>
#include <QQuickWindow>

#include "app/window_placement.h"
#include "app/window_presets.h"
#include "appearance_ui/drop_route.h"

namespace veltra::app {

namespace {

constexpr const char* kWindowIcon = ":/veltra/icons/veltra-launcher.svg";

/// The window's share of the settings over the start-up's settings store.
/// TODO: the remembered position and the tray hint go into settings.json once the settings
/// file keeps them; until then they last for this run.
class StoreShellSettings final : public ShellSettings {
public:
    explicit StoreShellSettings(const standin::SettingsStore& store) : store_(store) {}

    std::optional<QPoint> window_position() const override { return position_; }
    void set_window_position(QPoint position) override { position_ = position; }
    bool tray_hint_shown() const override { return tray_hint_shown_; }
    void set_tray_hint_shown() override { tray_hint_shown_ = true; }
    void request_save() override { store_.request_settings_save(); }

private:
    standin::SettingsStore store_;
    std::optional<QPoint> position_;
    bool tray_hint_shown_ = false;
};

}  // namespace

std::unique_ptr<ShellWindow> setup_window(window::WindowHandle& handle, const standin::SettingsStore& store) {
    auto shell = std::make_unique<ShellWindow>();
    shell->settings = std::make_unique<StoreShellSettings>(store);
    shell->shell = std::make_unique<WindowShell>(
        handle.quick_window(), handle.main(), *shell->settings,
        [](window::MainWindow& main, DropTarget zone, const std::filesystem::path& path) {
            appearance_ui::route_dropped_file(main, static_cast<std::uint8_t>(zone), path);
        });
    return shell;
}

void schedule_window_icon_setup(window::WindowHandle& handle, ShellWindow& shell, const standin::Settings& settings) {
    QQuickWindow& view = handle.quick_window();
    const QIcon icon(QString::fromLatin1(kWindowIcon));
    if (!icon.isNull()) view.setIcon(icon);
    const int index = settings.remember_size ? preset_index(settings.width, settings.height).value_or(1) : 1;
    const WindowPreset& preset = kWindowPresets[static_cast<std::size_t>(index)];
    schedule_window_placement(view, handle.main(), preset.width, preset.height, shell.settings->window_position());
}

}  // namespace veltra::app
