/*
 * Holds the camera, the skin and the arm model on the UI thread and decides when the 3D view is
 * drawn. Pointer, zoom, command and skin events change that state, mark it dirty and call
 * request_picture, which either updates the attached item or starts a timer for the next frame.
 * The item's renderer then fetches the state through `picture`. A reported failure blocks further
 * requests until setup_finished brings a success. start_skin_viewer ties all this to the window's
 * callbacks.
 */
#include "profile_ui/skin_viewer.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "profile/skin_png.h"
#include "profile/stored_skin.h"
#include "profile_ui/skin_view_item.h"
#include "window/main_window.h"

namespace veltra::profile_ui {
namespace {

// Degrees per unit of pointer travel: 100 units to the right turn the figure by −45.
constexpr float kDragYaw = -0.45f;
constexpr float kDragPitch = 0.35f;
constexpr float kPitchLimit = 65.0f;
constexpr float kZoomRate = -0.0015f;
constexpr float kZoomDeltaLimit = 4000.0f;
constexpr float kNearest = 38.0f;
constexpr float kFarthest = 140.0f;

}  // namespace

// The window is the parent and so owns the viewer; SkinViewItem also relies on this to find it.
// The standard skin serves until set_skin brings another.
SkinViewer::SkinViewer(window::MainWindow& window) : QObject(&window), window_(&window) {
    if (auto standard = profile::validate_skin_png(profile::default_skin_png(), false)) {
        skin_rgba_ = std::move(standard->pixels);
    }
    frame_timer_.setSingleShot(true);
    frame_timer_.setTimerType(Qt::PreciseTimer);
    connect(&frame_timer_, &QTimer::timeout, this, &SkinViewer::request_picture);
}

void SkinViewer::command(const QString& word) {
    if (word != QStringLiteral("reset")) return;
    camera_ = profile::viewer::Camera{};
    dirty_ = true;
    request_picture();
}

// Kind 0 starts a drag, 1 continues it, and any other value ends it. A move without a start is
// ignored, as there is nothing to measure from.
void SkinViewer::pointer(int kind, float x, float y) {
    if (kind == 0) {
        last_pointer_ = {x, y};
    } else if (kind == 1) {
        if (!last_pointer_) return;
        const float dx = x - last_pointer_->first;
        const float dy = y - last_pointer_->second;
        if (std::isfinite(dx) && std::isfinite(dy)) {
            // fmod keeps the sign, so negative angles are lifted into the 0 to 360 range: from 10,
            // a move of 100 gives −35 and is stored as 325.
            float yaw = std::fmod(camera_.yaw + kDragYaw * dx, 360.0f);
            if (yaw < 0) yaw += 360.0f;
            camera_.yaw = yaw;
            camera_.pitch = std::clamp(camera_.pitch + kDragPitch * dy, -kPitchLimit, kPitchLimit);
        }
        last_pointer_ = {x, y};
        dirty_ = true;
    } else {
        last_pointer_.reset();
    }
    if (kind != 1 || dirty_) request_picture();
}

void SkinViewer::zoom(float delta) {
    if (std::isfinite(delta)) {
        const float d = std::clamp(delta, -kZoomDeltaLimit, kZoomDeltaLimit);
        // Zooming multiplies, so equal steps feel alike near and far: a delta of 120 takes
        // distance 100 to about 83.5. The limit on the delta keeps the exponent within ±6, and so
        // the product finite.
        camera_.distance = std::clamp(camera_.distance * std::exp(kZoomRate * d), kNearest, kFarthest);
    }
    dirty_ = true;
    request_picture();
}

void SkinViewer::invalidate() {
    if (!window_) return;
    dirty_ = true;
    // Making the next frame due now lets the request below pass without waiting.
    next_frame_due_ = Clock::now();
    frame_timer_.stop();
    if (window_->get_skin_view_active()) {
        request_picture();
    } else {
        // A hidden view forgets the drag, so the figure does not jump at the first move after it
        // is shown again.
        last_pointer_.reset();
    }
}

void SkinViewer::set_skin() {
    if (!window_) return;
    const QImage image = window_->get_skin_texture_image();
    if (image.isNull() || image.width() != 64 || image.height() != 64) return;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> bytes(std::size_t{64 * 64 * 4});
    for (int y = 0; y < 64; ++y) std::memcpy(bytes.data() + static_cast<std::size_t>(y) * 256, rgba.constScanLine(y), 256);
    // The revision rises only when the bytes differ, which spares the renderer a copy of the same
    // skin. A change of the arm model alone still marks the picture dirty below.
    if (bytes != skin_rgba_) {
        skin_rgba_ = std::move(bytes);
        ++skin_revision_;
    }
    slim_arms_ = window_->get_skin_model_name() == QStringLiteral("slim");
    dirty_ = true;
    if (window_->get_skin_view_active()) request_picture();
}

ViewerPicture SkinViewer::picture(std::uint64_t have_revision) const {
    ViewerPicture out;
    // Empty pixels tell the caller to keep the ones it has.
    if (have_revision != skin_revision_) out.skin_rgba = skin_rgba_;
    out.skin_revision = skin_revision_;
    out.slim_arms = slim_arms_;
    out.camera = camera_;
    out.show_outer_layer = window_ ? window_->get_viewer_show_layers() : true;
    return out;
}

void SkinViewer::attach(SkinViewItem* item) {
    item_ = item;
    invalidate();
}

void SkinViewer::detach(SkinViewItem* item) {
    // Only the current item may clear the pointer: if a new view attached first, the late detach
    // of the old one must not remove it.
    if (item_ == item) item_.clear();
}

void SkinViewer::setup_finished(const QString& error) {
    if (!window_) return;
    if (!error.isEmpty()) {
        std::cerr << "profile 3D setup: " << error.toStdString() << std::endl;
        failed_ = true;
        window_->set_skin_view_error(QStringLiteral("Не удалось подготовить 3D. Проверьте драйвер видеокарты."));
        return;
    }
    failed_ = false;
    window_->set_skin_view_error(QString());
    // Requests made while the failure stood were refused, so a picture is asked for anew.
    invalidate();
}

void SkinViewer::draw_failed(const QString& error) {
    std::cerr << "profile 3D render: " << error.toStdString() << std::endl;
    failed_ = true;
    frame_timer_.stop();
    if (window_) window_->set_skin_view_error(QStringLiteral("Не удалось отобразить 3D-персонажа."));
}

bool SkinViewer::window_minimized() const {
    const QQuickWindow* shown_in = item_ ? item_->window() : nullptr;
    return shown_in != nullptr && (shown_in->windowStates() & Qt::WindowMinimized);
}

// Every refusal leaves dirty_ set, so the change is not lost and shows with the next request that
// passes.
void SkinViewer::request_picture() {
    if (!window_ || failed_ || !window_->get_skin_view_active() || !window_->get_window_shown() || window_minimized()) {
        return;
    }
    const auto now = Clock::now();
    if (!dirty_) {
        frame_timer_.stop();
        return;
    }
    const auto wait = std::max(next_frame_due_ - now, Clock::duration::zero());
    if (wait > kEarlyWake) {
        // Rounded up, so that the timer is not set short of the due time: 3.2 ms becomes 4.
        frame_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        return;
    }
    if (!item_) return;  // the picture follows when the page's view attaches
    item_->update();
    dirty_ = false;
    // On time, the next frame is counted from the due time and not from now, so small delays do
    // not add up. A whole period late, counting starts afresh, without a burst to catch up. With a
    // period of 16 ms and a frame due at 100, drawing at 103 gives 116, drawing at 120 gives 136.
    next_frame_due_ = now < next_frame_due_ + kFramePeriod ? next_frame_due_ + kFramePeriod : now + kFramePeriod;
    frame_timer_.stop();
}

SkinViewer* start_skin_viewer(window::MainWindow& window) {
    // The static makes the registration happen once, however often this function is called.
    static const int registered = qmlRegisterType<SkinViewItem>("Veltra.Profile", 1, 0, "SkinView");
    (void)registered;
    auto* viewer = new SkinViewer(window);
    QPointer<SkinViewer> weak(viewer);
    window.on_viewer_invalidated([weak] {
        if (weak) weak->invalidate();
    });
    window.on_viewer_skin_changed([weak] {
        if (weak) weak->set_skin();
    });
    window.on_viewer_pointer_event([weak](int kind, float x, float y) {
        if (weak) weak->pointer(kind, x, y);
    });
    window.on_viewer_zoomed([weak](float delta) {
        if (weak) weak->zoom(delta);
    });
    window.on_viewer_command_issued([weak](const QString& word) {
        if (weak) weak->command(word);
    });
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) {
        std::cerr << "profile 3D notifier: the window does not render with OpenGL" << std::endl;
        window.set_skin_view_error(QStringLiteral("3D-просмотр требует OpenGL. Выберите видеодрайвер с OpenGL 3.3."));
    }
    // The window may have received its skin before these callbacks were connected, so both are
    // invoked once by hand.
    window.invoke_viewer_skin_changed();
    window.invoke_viewer_invalidated();
    return viewer;
}

}  // namespace veltra::profile_ui
