#pragma once

#include <QTimer>

#include "window/main_window_base.h"

namespace veltra::window {

/// The launcher's one window as the logic sees it: the generated properties and callbacks
/// (MainWindowBase) plus what the window computes itself: `skin_view_active`, the e-mail code
/// resend countdown, the viewer invalidation on view changes, and `reset_focus`.
/// Owned by the UI thread; workers reach it only through post_to_window.
class MainWindow : public MainWindowBase {
    Q_OBJECT

public:
    explicit MainWindow(QObject* parent = nullptr);
    ~MainWindow() override;

    /// window_shown and not settings_overlay_open and auth_page = 8 and current_page = 2.
    [[nodiscard]] bool get_skin_view_active() const override;

    /// Gives keyboard focus to the main focus scope of the signed-in layout (the scope that
    /// handles Escape), with a programmatic focus reason.
    Q_INVOKABLE void reset_focus();

    /// True while the one-second resend countdown runs.
    [[nodiscard]] bool resend_countdown_running() const { return resend_timer_.isActive(); }

signals:
    /// Asks the QML root to move focus to its main focus scope (see reset_focus).
    void focus_reset_requested();

private:
    void update_skin_view_active();
    void update_resend_timer();
    void resend_tick();
    void check_viewer_inputs();

    QTimer resend_timer_;
    bool skin_view_active_ = false;
    // Last values the viewer-invalidation handlers saw.
    bool seen_view_active_ = false;
    float seen_view_width_ = 0.0f;
    float seen_view_height_ = 0.0f;
    bool viewer_check_pending_ = false;
};

}  // namespace veltra::window
