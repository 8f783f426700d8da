#pragma once
// The 3D skin viewer's state and handlers on the UI thread. The state (skin, arms, camera,
// drag) lives here for the whole run, so leaving the profile page keeps the pose; the page's
// SkinView item copies it into its renderer when the toolkit synchronizes a frame. A picture
// is asked for only when something changed, at most once per frame period (60 a second),
// and only while the view is active and the window neither hidden nor minimized.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "profile/viewer/skin_model.h"

namespace veltra::window {
class MainWindow;
}

namespace veltra::profile_ui {

class SkinViewItem;

/// What one picture needs; copied by the item's renderer while the UI thread waits.
struct ViewerPicture {
    std::vector<std::uint8_t> skin_rgba;  ///< 64×64 RGBA
    std::uint64_t skin_revision = 0;
    bool slim_arms = false;
    profile::viewer::Camera camera;
    bool show_outer_layer = true;
};

class SkinViewer : public QObject {
    Q_OBJECT

public:
    /// Frame period and the early-wake tolerance of the frame timer.
    static constexpr std::chrono::nanoseconds kFramePeriod{16'666'667};
    static constexpr std::chrono::nanoseconds kEarlyWake{1'000'000};

    explicit SkinViewer(window::MainWindow& window);

    // The five handlers (UI thread).
    void command(const QString& word);
    void pointer(int kind, float x, float y);
    void zoom(float delta);
    void invalidate();
    void set_skin();

    /// The current state for a picture. UI thread, or the render thread while the UI thread
    /// waits for a synchronization.
    [[nodiscard]] ViewerPicture picture(std::uint64_t have_revision) const;
    [[nodiscard]] const profile::viewer::Camera& camera() const { return camera_; }
    [[nodiscard]] bool slim_arms() const { return slim_arms_; }
    [[nodiscard]] std::uint64_t skin_revision() const { return skin_revision_; }
    [[nodiscard]] bool dirty() const { return dirty_; }
    [[nodiscard]] bool frame_timer_active() const { return frame_timer_.isActive(); }

    /// Pictures drawn so far (counted by the render thread).
    [[nodiscard]] std::uint64_t pictures_drawn() const { return pictures_->load(); }
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& picture_counter() const { return pictures_; }

    /// The item that shows the pictures (the profile page's 3D view); one at a time.
    void attach(SkinViewItem* item);
    void detach(SkinViewItem* item);

    /// Reports of the render thread, delivered on the UI thread.
    void setup_finished(const QString& error);
    void draw_failed(const QString& error);

private:
    using Clock = std::chrono::steady_clock;

    /// Asks for a picture now or starts the frame timer for the next due time.
    void request_picture();
    [[nodiscard]] bool window_minimized() const;

    QPointer<window::MainWindow> window_;
    QPointer<SkinViewItem> item_;
    QTimer frame_timer_;
    std::shared_ptr<std::atomic<std::uint64_t>> pictures_ = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::vector<std::uint8_t> skin_rgba_;
    std::uint64_t skin_revision_ = 0;
    bool slim_arms_ = false;
    profile::viewer::Camera camera_;
    std::optional<std::pair<float, float>> last_pointer_;
    Clock::time_point next_frame_due_ = Clock::now();
    bool dirty_ = true;
    bool failed_ = false;
};

/// Registers the SkinView item type (import Veltra.Profile 1.0), creates the viewer as a
/// child of the window, registers its handlers and takes over the skin already shown. UI
/// thread, once, before the window is shown. The window owns the viewer.
SkinViewer* start_skin_viewer(window::MainWindow& window);

}  // namespace veltra::profile_ui
