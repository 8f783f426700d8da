#pragma once
// Window size presets that fit the monitor, placement of the window, and its position.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

#include "app/shell_settings.h"
#include "window/main_window.h"

class QScreen;
class QWindow;

namespace veltra::app {

/// One monitor in physical pixels: the whole rectangle, the work area (without panels) and
/// the scale factor.
struct MonitorInfo {
    QRect rect;
    QRect work;
    double scale = 1.0;
};

/// How many presets, from the first, fit the monitor's work area at its scale after the
/// window frame (physical pixels); bounded by the monitor's size class (4, 6 or 8).
[[nodiscard]] int fitting_preset_count(const MonitorInfo& monitor, QSize frame);

/// Where and how large the window goes (physical pixels): centred in the work area.
struct Placement {
    /// The preset index to show when the requested size was replaced by a fitting preset.
    std::optional<int> size_index;
    float width = 0.0f;  ///< logical size used
    float height = 0.0f;
    QPoint position;  ///< outer top-left corner
    QSize client;     ///< client size, at least 1 × 1
};

/// Plans the placement of a window of the requested logical size on the monitor, with
/// `count` presets fitting (see fitting_preset_count).
[[nodiscard]] Placement plan_placement(const MonitorInfo& monitor, QSize frame, float width, float height,
                                       int count);

/// The monitor in physical pixels as the toolkit reports it.
[[nodiscard]] MonitorInfo monitor_info(const QScreen& screen);

/// Outer size minus client size, per axis, never below 0 (physical pixels).
[[nodiscard]] QSize window_frame_size(const QWindow& window);

/// Recomputes the fitting presets for `screen` and replaces window_size_options when their
/// number changed. Returns the count.
int window_size_presets(window::MainWindow& window, const QScreen& screen, QSize frame);

/// Leaves the maximised state and places the window on the next turn of the event loop:
/// on the monitor holding `position` (else the one the window is on), centred, at the
/// requested preset size or the largest fitting one. UI thread.
void schedule_window_placement(QWindow& view, window::MainWindow& window, float width, float height,
                               std::optional<QPoint> position);

/// Sets window_maximized; when the window is neither minimised nor maximised stores its
/// outer top-left corner as the remembered position. True when the position changed.
bool capture_window_position(QWindow& view, window::MainWindow& window, ShellSettings& settings);

}  // namespace veltra::app
