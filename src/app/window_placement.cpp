/*
 * Works out which preset sizes fit a monitor, centres the window there and remembers its corner.
 * Sums are done in physical pixels: monitor_info and window_frame_size convert from the toolkit's
 * pixels, and set_window_client_size converts back when applying. A request goes from
 * schedule_window_placement through a zero timer to place_window, which picks the screen,
 * refreshes the preset list, has plan_placement compute the result and applies it. When the target
 * monitor has another scale, the size follows in a second, delayed step.
 */
#include "app/window_placement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/window_presets.h"
#include "window/list_models.h"

namespace veltra::app {

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
// Time for the window to arrive on the new monitor and take its scale before the size is applied.
constexpr int kFollowUpMs = 40;

std::int64_t at_least_zero(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

int clamp_int(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), kIntMax));
}

// Both sides must reach the threshold: 3440 × 1440 gives 6, while 2560 × 1080 gives 4 because its
// height falls short.
int size_class_bound(const QRect& rect) {
    if (rect.width() >= 3840 && rect.height() >= 2160) return 8;
    if (rect.width() >= 2560 && rect.height() >= 1440) return 6;
    return 4;
}

/// The window's device pixel ratio, 1 when the toolkit reports none.
double window_scale(const QWindow& view) { return view.devicePixelRatio() > 0 ? view.devicePixelRatio() : 1.0; }

/// A point in physical pixels as the toolkit's pixels of a window of this scale.
QPoint to_toolkit_pixels(QPoint physical, double scale) {
    return QPoint(static_cast<int>(std::lround(physical.x() / scale)), static_cast<int>(std::lround(physical.y() / scale)));
}

QRect scaled(const QRect& rect, double scale) {
    return QRect(static_cast<int>(std::lround(rect.x() * scale)), static_cast<int>(std::lround(rect.y() * scale)),
                 static_cast<int>(std::lround(rect.width() * scale)),
                 static_cast<int>(std::lround(rect.height() * scale)));
}

/// Applies an outer position and client size in physical pixels through the toolkit, which
/// works in pixels divided by the window's scale.
void set_window_client_size(QWindow& view, QPoint position, QSize client) {
    // At scale 1.5 a client 1800 physical pixels wide is resized to 1200. The scale is the
    // window's own, so the result is right only once the window has the scale the plan was made
    // for.
    const double scale = window_scale(view);
    view.resize(static_cast<int>(std::lround(client.width() / scale)),
                static_cast<int>(std::lround(client.height() / scale)));
    // The position is that of the outer corner, frame included, while the size above is the
    // client's; setPosition would put the client area there instead.
    view.setFramePosition(to_toolkit_pixels(position, scale));
}

// Null when the point lies on no current monitor, for example after one was unplugged;
// place_window then uses the window's own screen.
QScreen* screen_holding(QPoint physical) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (scaled(screen->geometry(), screen->devicePixelRatio()).contains(physical)) {
            return screen;
        }
    }
    return nullptr;
}

// Runs on a later turn of the event loop, so both objects may be gone by now. The given position
// only selects the monitor; the window is centred there, not put back at that corner.
void place_window(QPointer<QWindow> view, QPointer<window::MainWindow> window, float width, float height,
                  std::optional<QPoint> position) {
    if (!view || !window || window->thread() != QThread::currentThread()) {
        return;
    }
    QScreen* screen = position ? screen_holding(*position) : nullptr;
    if (screen == nullptr) screen = view->screen();
    if (screen == nullptr) return;

    const MonitorInfo monitor = monitor_info(*screen);
    const QSize frame = window_frame_size(*view);
    const int count = window_size_presets(*window, *screen, frame);
    const Placement placement = plan_placement(monitor, frame, width, height, count);
    // Set before index_then is read below, so the delayed step compares against the index this
    // placement chose.
    if (placement.size_index) {
        window->set_window_size_index(*placement.size_index);
    }
    if (std::abs(view->devicePixelRatio() - monitor.scale) < std::numeric_limits<double>::epsilon()) {
        set_window_client_size(*view, placement.position, placement.client);
        return;
    }
    // Another scale: move first, size once the window is on the new monitor.
    view->setFramePosition(to_toolkit_pixels(placement.position, window_scale(*view)));
    // What the delayed step must find unchanged: the chosen size and the monitor, known by its
    // top-left corner.
    const int index_then = window->get_window_size_index();
    const QPoint monitor_corner = monitor.rect.topLeft();
    QTimer::singleShot(kFollowUpMs, window.data(), [view, window, index_then, monitor_corner, placement] {
        // A size picked meanwhile, a maximised window or a move to another monitor makes the plan
        // stale, and applying it would undo what the user just did.
        if (!view || !window || window->get_window_size_index() != index_then ||
            view->windowState() == Qt::WindowMaximized || view->screen() == nullptr ||
            monitor_info(*view->screen()).rect.topLeft() != monitor_corner) {
            return;
        }
        set_window_client_size(*view, placement.position, placement.client);
    });
}

}  // namespace

// On a 1920 × 1080 monitor with a 1920 × 1040 work area and no frame, scale 1 gives 4, the limit
// of its class. At scale 1.5 it gives 1: the second preset needs 1800 × 1050, which is 10 pixels
// too high.
int fitting_preset_count(const MonitorInfo& monitor, QSize frame) {
    const int bound = size_class_bound(monitor.rect);
    const std::int64_t available_width = at_least_zero(std::int64_t{monitor.work.width()} - frame.width());
    const std::int64_t available_height = at_least_zero(std::int64_t{monitor.work.height()} - frame.height());
    int count = 0;
    for (const WindowPreset& preset : kWindowPresets) {
        if (count >= bound) break;
        const double need_width = std::ceil(static_cast<double>(preset.width) * monitor.scale);
        const double need_height = std::ceil(static_cast<double>(preset.height) * monitor.scale);
        // Stops at the first preset that does not fit instead of skipping it, so the fitting ones
        // are exactly the indices below the count. plan_placement and the list of labels rely on
        // that.
        if (need_width > static_cast<double>(available_width) || need_height > static_cast<double>(available_height)) {
            break;
        }
        ++count;
    }
    return count;
}

// With a count of 0 the requested size is kept as it is and only cut to the room available.
// Example: 1200 × 700 at scale 1 without a frame, in a 1920 × 1040 work area at 0,0, gets its
// corner at 360,170.
Placement plan_placement(const MonitorInfo& monitor, QSize frame, float width, float height, int count) {
    Placement out;
    out.width = width;
    out.height = height;
    // A size that is not a fitting preset becomes one: its own preset, or 1 (1200 × 700) for a
    // size that is no preset, capped at the largest fitting one.
    const std::optional<int> exact = preset_index(width, height);
    // With 4 presets fitting, 2560 × 1440 has index 6 and becomes index 3, 1600 × 900. A size of
    // 1300 × 800 is no preset and becomes index 1, or 0 when only one fits. A preset that fits
    // leaves size_index empty, so the shown index is not touched.
    if (count > 0 && !(exact && *exact < count)) {
        const int index = std::min(count - 1, exact.value_or(1));
        out.size_index = index;
        out.width = kWindowPresets[static_cast<std::size_t>(index)].width;
        out.height = kWindowPresets[static_cast<std::size_t>(index)].height;
    }
    const auto physical = [&](float logical) {
        // Bounded while still a double, because converting one that is out of the integer's range
        // is undefined.
        const double value = std::round(static_cast<double>(logical) * monitor.scale);
        return static_cast<std::int64_t>(std::clamp(value, 0.0, 4294967295.0));
    };
    const std::int64_t room_width = at_least_zero(std::int64_t{monitor.work.width()} - frame.width());
    const std::int64_t room_height = at_least_zero(std::int64_t{monitor.work.height()} - frame.height());
    // The lower bound is applied last, so the client stays 1 × 1 even when the frame takes up the
    // whole work area.
    const std::int64_t client_width = std::max<std::int64_t>(std::min(physical(out.width), room_width), 1);
    const std::int64_t client_height = std::max<std::int64_t>(std::min(physical(out.height), room_height), 1);
    // Half of the room left over goes before the window. The work area's own corner is added
    // because it need not be 0,0, as with a panel on top or a second monitor.
    const std::int64_t x = monitor.work.x() + at_least_zero(room_width - client_width) / 2;
    const std::int64_t y = monitor.work.y() + at_least_zero(room_height - client_height) / 2;
    out.position = QPoint(clamp_int(std::min(x, kIntMax)), clamp_int(std::min(y, kIntMax)));
    out.client = QSize(clamp_int(client_width), clamp_int(client_height));
    return out;
}

MonitorInfo monitor_info(const QScreen& screen) {
    const double scale = screen.devicePixelRatio() > 0 ? screen.devicePixelRatio() : 1.0;
    MonitorInfo info;
    info.rect = scaled(screen.geometry(), scale);
    info.work = scaled(screen.availableGeometry(), scale);
    // With an empty work area no preset would fit and the client would shrink to 1 × 1, so the
    // whole monitor stands in for it.
    if (info.work.isEmpty()) info.work = info.rect;
    info.scale = scale;
    return info;
}

QSize window_frame_size(const QWindow& window) {
    const QMargins margins = window.frameMargins();
    const double scale = window_scale(window);
    // Opposite margins are summed before rounding, so each axis is rounded once.
    return QSize(std::max(0, static_cast<int>(std::lround((margins.left() + margins.right()) * scale))),
                 std::max(0, static_cast<int>(std::lround((margins.top() + margins.bottom()) * scale))));
}

int window_size_presets(window::MainWindow& window, const QScreen& screen, QSize frame) {
    const int count = fitting_preset_count(monitor_info(screen), frame);
    // Comparing the number is enough: the labels are the first presets in order, so equal counts
    // mean equal lists. Leaving the model alone also spares the view a reset on each focus or
    // move.
    if (window.get_window_size_options()->rowCount() != count) {
        std::vector<QString> labels;
        for (int i = 0; i < count; ++i) {
            const WindowPreset& preset = kWindowPresets[static_cast<std::size_t>(i)];
            labels.push_back(QStringLiteral("%1×%2").arg(static_cast<int>(preset.width)).arg(static_cast<int>(preset.height)));
        }
        window.set_window_size_options(std::make_shared<window::TextListModel>(std::move(labels)));
    }
    return count;
}

void schedule_window_placement(QWindow& view, window::MainWindow& window, float width, float height,
                               std::optional<QPoint> position) {
    if (view.windowState() == Qt::WindowMaximized) {
        view.showNormal();
    }
    QPointer<QWindow> weak_view(&view);
    QPointer<window::MainWindow> weak_window(&window);
    // The window is the timer's context, so the call is dropped if it is destroyed first; the view
    // has its own weak pointer, checked in place_window.
    QTimer::singleShot(0, &window, [weak_view, weak_window, width, height, position] {
        place_window(weak_view, weak_window, width, height, position);
    });
}

// The maximised flag is updated even when the result is false. A minimised or maximised window
// keeps the last normal corner, since its current one is no place to return to.
bool capture_window_position(QWindow& view, window::MainWindow& window, ShellSettings& settings) {
    const Qt::WindowStates state = view.windowStates();
    window.set_window_maximized(state.testFlag(Qt::WindowMaximized));
    if (state.testFlag(Qt::WindowMinimized) || state.testFlag(Qt::WindowMaximized)) {
        return false;
    }
    const double scale = window_scale(view);
    const QPoint corner = view.framePosition();
    // Stored in physical pixels, the unit in which screen_holding looks up the monitor at the next
    // start.
    const QPoint physical(static_cast<int>(std::lround(corner.x() * scale)),
                          static_cast<int>(std::lround(corner.y() * scale)));
    // An empty remembered position differs from any point, so the first capture is stored and
    // reported as a change.
    if (settings.window_position() == physical) {
        return false;
    }
    settings.set_window_position(physical);
    return true;
}

}  // namespace veltra::app
