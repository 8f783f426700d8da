/*
 * Derives window state from the base class's properties through their change signals. Page,
 * overlay and visibility changes recompute one cached flag, while page and seconds changes start
 * or stop a one-second countdown timer. Changes to that flag or to the view size queue a single
 * deferred check, which compares current values with the last seen ones and raises the viewer
 * callback.
 */
#include "window/main_window.h"

#include <algorithm>

namespace veltra::window {

namespace {
constexpr int kSignedIn = 8;
constexpr int kProfilePage = 2;
constexpr int kRegistrationCode = 3;
constexpr int kRecoveryCode = 5;
}  // namespace

MainWindow::MainWindow(QObject* parent) : MainWindowBase(parent) {
    for (auto changed : {&MainWindow::window_shown_changed, &MainWindow::settings_overlay_open_changed,
                         &MainWindow::auth_page_changed, &MainWindow::current_page_changed}) {
        connect(this, changed, this, &MainWindow::update_skin_view_active);
    }
    update_skin_view_active();

    // The viewer handlers run after the change that caused them, never inside its setter.
    for (auto changed : {&MainWindow::skin_view_active_changed, &MainWindow::skin_view_width_changed,
                         &MainWindow::skin_view_height_changed}) {
        connect(this, changed, this, [this] {
            if (viewer_check_pending_) {
                return;
            }
            viewer_check_pending_ = true;
            QMetaObject::invokeMethod(this, &MainWindow::check_viewer_inputs, Qt::QueuedConnection);
        });
    }
    // Taken after the first update_skin_view_active(), so the starting state counts as already
    // seen and only later changes invalidate the viewer.
    seen_view_active_ = skin_view_active_;
    seen_view_width_ = get_skin_view_width();
    seen_view_height_ = get_skin_view_height();

    resend_timer_.setInterval(1000);
    connect(&resend_timer_, &QTimer::timeout, this, &MainWindow::resend_tick);
    connect(this, &MainWindow::auth_page_changed, this, &MainWindow::update_resend_timer);
    connect(this, &MainWindow::code_resend_seconds_changed, this, &MainWindow::update_resend_timer);
    update_resend_timer();
}

MainWindow::~MainWindow() = default;

bool MainWindow::get_skin_view_active() const { return skin_view_active_; }

void MainWindow::reset_focus() {
    require_ui_thread("reset_focus");
    emit focus_reset_requested();
}

void MainWindow::update_skin_view_active() {
    const bool active = get_window_shown() && !get_settings_overlay_open() &&
                        get_auth_page() == kSignedIn && get_current_page() == kProfilePage;
    if (active != skin_view_active_) {
        skin_view_active_ = active;
        emit skin_view_active_changed();
    }
}

void MainWindow::update_resend_timer() {
    const int page = get_auth_page();
    const bool running =
        (page == kRegistrationCode || page == kRecoveryCode) && get_code_resend_seconds() > 0;
    // Each tick changes the seconds and so comes back here; the isActive() test keeps a running
    // timer from being restarted. With 2 seconds left, the ticks set 1 and then 0, and the 0 stops
    // it.
    if (!running) {
        resend_timer_.stop();
    } else if (!resend_timer_.isActive()) {
        resend_timer_.start();
    }
}

void MainWindow::resend_tick() { set_code_resend_seconds(std::max(get_code_resend_seconds() - 1, 0)); }

void MainWindow::check_viewer_inputs() {
    // Cleared before the callbacks run, so a change they make can queue another check. A resize
    // from 300x400 to 320x420 queues one check but invalidates twice, once per dimension; a value
    // that has changed back by then raises nothing.
    viewer_check_pending_ = false;
    // One handler per watched value, each comparing with the last value it saw.
    if (seen_view_active_ != skin_view_active_) {
        seen_view_active_ = skin_view_active_;
        invoke_viewer_invalidated();
    }
    if (seen_view_width_ != get_skin_view_width()) {
        seen_view_width_ = get_skin_view_width();
        invoke_viewer_invalidated();
    }
    if (seen_view_height_ != get_skin_view_height()) {
        seen_view_height_ = get_skin_view_height();
        invoke_viewer_invalidated();
    }
}

}  // namespace veltra::window
