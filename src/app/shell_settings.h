#pragma once
// The part of the shared settings record the window shell reads and writes.

#include <QPoint>

#include <optional>

namespace veltra::app {

/// What the window code needs of the settings (abstract so that tests can use a plain
/// record): the remembered window position, the one-time tray hint flag and the save
/// request. UI thread only.
class ShellSettings {
public:
    virtual ~ShellSettings() = default;

    /// Outer top-left corner of the window in physical screen pixels, when remembered.
    [[nodiscard]] virtual std::optional<QPoint> window_position() const = 0;
    virtual void set_window_position(QPoint position) = 0;
    [[nodiscard]] virtual bool tray_hint_shown() const = 0;
    virtual void set_tray_hint_shown() = 0;
    /// Sends the current settings to the saver (and shows its notice).
    virtual void request_save() = 0;
};

}  // namespace veltra::app
