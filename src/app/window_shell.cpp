/*
 * Carries out what the frameless window's buttons and system events ask for: moving, resizing,
 * hiding, restoring, closing and taking dropped files. Requests from the interface come through
 * the handlers set in register_callbacks, those from the system through eventFilter. Both ways of
 * closing meet in close_requested, which hides to the tray, asks about the profile or quits. The
 * handlers hold this object, so the destructor takes them off the window again. Opening the game
 * folder is the one job run on a worker, which reports back by posting to the window.
 */
#include "app/window_shell.h"

#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <array>
#include <iostream>
#include <utility>
#include <vector>

#include "app/window_placement.h"
#include "game/files/folder.h"
#include "game/launch/open_folder.h"
#include "window/post.h"

namespace veltra::app {

namespace {

// Between drag events the timer repeats the hover with the last file and point, so the highlight
// is worked out again even while the pointer rests.
constexpr int kHoverPollMs = 45;
// Quiet time after the last move before the position is saved; dragging a window sends many moves,
// and each restarts it.
constexpr int kPositionSaveMs = 250;

// resize_dragged codes: left, right, top, bottom, top-left, top-right, bottom-left, bottom-right.
constexpr std::array<Qt::Edges::Int, 8> kResizeEdges = {
    Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge, Qt::BottomEdge,
    Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
    Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge,
};

/// The local files a drag carries, in their order. Qt hands a drag of several files over as
/// one event that carries them all; the hover stands for the last of them, as if each file were
/// hovered in turn, and a drop routes only the first.
std::vector<std::filesystem::path> dragged_files(const QMimeData* data) {
    // Empty for missing data, for a drag without addresses and for one with only remote ones; the
    // event filter refuses such a drag.
    std::vector<std::filesystem::path> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

}  // namespace

WindowShell::WindowShell(QWindow& view, window::MainWindow& window, ShellSettings& settings, DropRouter route_drop)
    : view_(&view), window_(&window), settings_(settings), route_drop_(std::move(route_drop)) {
    hover_poll_.setInterval(kHoverPollMs);
    QObject::connect(&hover_poll_, &QTimer::timeout, this, [this] { on_file_hover(); });
    position_save_.setSingleShot(true);
    position_save_.setInterval(kPositionSaveMs);
    QObject::connect(&position_save_, &QTimer::timeout, this, [this] {
        if (window_) settings_.request_save();
    });
    register_callbacks();
    view.installEventFilter(this);
    QObject::connect(&view, &QWindow::screenChanged, this, [this] { after_geometry_change(false); });
    // Follows state changes made by the desktop as well, such as a snap or a shortcut, which never
    // pass through the maximise handler.
    QObject::connect(&view, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (window_) window_->set_window_maximized(state == Qt::WindowMaximized);
    });
}

// The filter and the tray go first, so neither an event nor a menu command can start new work
// while the workers are being stopped.
WindowShell::~WindowShell() {
    if (view_) view_->removeEventFilter(this);
    tray_.reset();
    workers_.stop();
    if (window_) {
        // The handlers hold this object; the window may outlive it.
        window_->on_minimize_clicked(nullptr);
        window_->on_maximize_clicked(nullptr);
        window_->on_close_requested(nullptr);
        window_->on_quit_requested(nullptr);
        window_->on_game_started(nullptr);
        window_->on_restore_window(nullptr);
        window_->on_title_bar_dragged(nullptr);
        window_->on_resize_dragged(nullptr);
    }
}

void WindowShell::register_callbacks() {
    window::MainWindow& main = *window_;
    main.on_minimize_clicked([this] {
        if (!window_ || !view_) return;
        // Told at once, without waiting for an expose event to report that the window is out of
        // sight.
        window_->set_window_shown(false);
        view_->showMinimized();
    });
    main.on_maximize_clicked([this] {
        if (!view_) return;
        if (view_->windowStates().testFlag(Qt::WindowMaximized)) {
            view_->showNormal();
        } else {
            view_->showMaximized();
        }
    });
    main.on_close_requested([this] { close_requested(); });
    // Goes straight to the end, without the tray and profile checks that close_requested makes.
    main.on_quit_requested([this] { hide_main_window(); });
    main.on_game_started([this] {
        // The result is dropped on purpose: when there is no tray to hide in, the window simply
        // stays open during the game.
        if (window_ && window_->get_minimize_to_tray_on_play()) (void)hide_to_tray();
    });
    main.on_restore_window([this] {
        if (!is_visible()) restore_from_tray();
    });
    main.on_title_bar_dragged([this] {
        if (view_) view_->startSystemMove();
    });
    main.on_resize_dragged([this](int edge) {
        // The range check guards the table lookup below, and a maximised window has no edges to
        // pull. Code 4, for example, starts a resize from the top-left corner.
        if (!view_ || edge < 0 || edge > 7 || view_->windowStates().testFlag(Qt::WindowMaximized)) return;
        view_->startSystemResize(Qt::Edges(kResizeEdges[static_cast<std::size_t>(edge)]));
    });
}

bool WindowShell::is_visible() const { return view_ && view_->isVisible(); }

// A desktop without a notification area is no error for the launcher: the reason is logged and
// tray_ stays empty.
void WindowShell::create_tray_icon() {
    if (!window_) return;
    TrayIcon::Actions actions;
    actions.restore = [this] { restore_from_tray(); };
    actions.open_game_folder = [this] { open_game_folder(); };
    auto tray = TrayIcon::create(*window_, std::move(actions));
    if (!tray) {
        std::cerr << "Launcher tray: " << tray.error() << std::endl;
        return;
    }
    tray_ = std::move(*tray);
}

void WindowShell::remove_tray_icon() { tray_.reset(); }

// The worker gets copies of weak pointers and of the cancel signal, never this object itself,
// since the shell may be destroyed while the folder is still being opened.
void WindowShell::open_game_folder() {
    if (!window_) return;
    QPointer<window::MainWindow> weak = window_;
    QPointer<WindowShell> self(this);
    const CancelSignal cancel = workers_.cancel();
    // May be called from the worker, so it touches no window state itself. The posted part checks
    // the shell again and restores the window, because a notice in a hidden window would go
    // unseen.
    const auto report_failure = [weak, self](const std::string& message) {
        window::post_to_window(weak, [self, text = QString::fromStdString(message)](window::MainWindow& main) {
            main.set_notice_text(text);
            if (self) self->restore_from_tray();
        });
    };
    // Finding the folder reads game-location.json, so all of it runs off the UI thread.
    const auto started = workers_.start([cancel, report_failure] {
        auto root = game::load_game_location();
        if (!root) {
            report_failure(root.error().message);
            return;
        }
        // The same opening as the game-folder operation; the wait ends when the launcher
        // quits (the opener keeps running then, and there is nobody left to tell).
        auto opened = game::open_folder(game::game_dir(*root), cancel);
        // A cancelled wait means the launcher is ending, so it is not reported as a failure.
        if (!opened && opened.error().kind != game::GameErrorKind::Cancelled) report_failure(opened.error().message);
    });
    // A launcher that is ending has nobody left to tell; a thread the system refused is told.
    if (!started && started.error() != std::errc::operation_canceled) report_failure(started.error().message());
}

// True means the window is out of sight, also when it already was. On false close_requested goes
// on with the ordinary close, so the user is never left with a window that ignores the button.
bool WindowShell::hide_to_tray() {
    if (!window_ || !view_ || !window_->get_tray_available()) {
        return false;
    }
    if (!view_->isVisible()) {
        return true;
    }
    (void)capture_window_position(*view_, *window_, settings_);
    view_->hide();
    // Checked before anything is recorded: window_shown must not become false for a window still
    // on screen.
    if (view_->isVisible()) {
        std::cerr << "Could not hide launcher in tray: the window stayed visible" << std::endl;
        return false;
    }
    window_->set_window_shown(false);
    // The notice is requested only while the hint is unrecorded, and recorded only when the
    // balloon was really shown. A desktop that refuses it gets another try at the next hide.
    if (!settings_.tray_hint_shown() && window_->invoke_tray_notice_requested()) {
        settings_.set_tray_hint_shown();
        settings_.request_save();
    }
    return true;
}

// Serves hidden, minimised and merely covered windows alike, so tray commands can call it in any
// state.
void WindowShell::restore_from_tray() {
    if (!window_ || !view_) return;
    if (!view_->isVisible()) {
        view_->show();
        if (!view_->isVisible()) {
            std::cerr << "Could not restore launcher from tray: the window stayed hidden" << std::endl;
            return;
        }
    }
    // Clears the minimised bit alone; a window that was maximised before comes back maximised.
    view_->setWindowStates(view_->windowStates() & ~Qt::WindowMinimized);
    window_->set_window_shown(true);
    view_->raise();
    view_->requestActivate();
}

// The position is taken before hiding, while the frame still has its place on screen. The quit
// follows even if the window stays visible.
void WindowShell::hide_main_window() {
    if (window_ && view_) {
        (void)capture_window_position(*view_, *window_, settings_);
    }
    if (window_) window_->set_window_shown(false);
    if (view_) {
        view_->hide();
        if (view_->isVisible()) std::cerr << "Could not hide launcher window: the window stayed visible" << std::endl;
    }
    QCoreApplication::quit();
}

void WindowShell::close_requested() {
    if (!window_) return;
    // The order matters: hiding keeps the process and the profile draft alive, so the profile
    // question is needed only when the launcher would really end.
    if (window_->get_minimize_to_tray_on_close() && hide_to_tray()) {
        return;
    }
    // A changed profile whose nickname draft equals the saved nickname does not hold up the close
    // by itself; the flag does so alone. The close stops here and page 2 opens with dialog 4.
    if (window_->get_profile_flag_c() ||
        (window_->get_profile_has_changes() && window_->get_profile_nickname_draft() != window_->get_profile_nickname())) {
        window_->set_current_page(2);
        window_->set_profile_dialog(4);
        return;
    }
    hide_main_window();
}

// Also called after the path and point were cleared, which is how the highlight is taken away when
// a drag ends.
void WindowShell::on_file_hover() {
    if (!window_) return;
    set_drop_highlight(*window_, hover_target(*window_, hovered_path_, hover_point_));
}

// A new screen or a gain of focus refreshes only the presets. The corner is captured just for real
// moves and resizes, and only once tracking is on, so earlier placement by the system does not
// replace the remembered position.
void WindowShell::after_geometry_change(bool moved_or_resized) {
    if (!window_ || !view_) return;
    if (view_->screen() != nullptr) {
        (void)window_size_presets(*window_, *view_->screen(), window_frame_size(*view_));
    }
    if (moved_or_resized && tracks_position_ && capture_window_position(*view_, *window_, settings_)) {
        position_save_.start();  // restarts a running one: one save after the last move
    }
}

// True swallows the event, false lets the window handle it as usual. Focus, expose and geometry
// events are only observed, so they return false.
bool WindowShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_ || !window_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::Close:
            // The window never closes by itself; the close decision runs instead.
            event->ignore();
            close_requested();
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // The files are read on entry only and kept for the moves that follow. The cast above
            // fits both cases because QDragEnterEvent derives from QDragMoveEvent.
            if (event->type() == QEvent::DragEnter) {
                std::vector<std::filesystem::path> files = dragged_files(drag->mimeData());
                if (files.empty()) {
                    hovered_path_.reset();
                    drag->ignore();
                    return true;
                }
                hovered_path_ = std::move(files.back());  // the highlight follows the last file
                // A new entry may come without a leave before it, so a running timer is left to
                // run.
                if (!hover_poll_.isActive()) hover_poll_.start();
            }
            // Accepting every move keeps the moves and the drop coming.
            drag->acceptProposedAction();
            hover_point_ = drag->position();
            on_file_hover();
            return true;
        }
        case QEvent::DragLeave:
            hover_poll_.stop();
            hovered_path_.reset();
            hover_point_.reset();
            on_file_hover();
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            hover_poll_.stop();
            // Takes the path and clears it in one step, so the highlight goes out below. A drop
            // with no accepted entry before it is swallowed without being routed.
            const bool hovered = std::exchange(hovered_path_, std::nullopt).has_value();
            hover_point_.reset();
            on_file_hover();
            std::vector<std::filesystem::path> files = dragged_files(drop->mimeData());
            if (!hovered || files.empty()) return true;
            drop->acceptProposedAction();
            // The zone is settled now, from the drop's own position, because the page may look
            // different by the time the route runs.
            const DropTarget zone = drop_target_at(*window_, drop->position());
            QPointer<window::MainWindow> weak = window_;
            DropRouter route = route_drop_;
            // Of several files dropped at once only the first is routed.
            QTimer::singleShot(0, this, [weak, route, zone, path = std::move(files.front())] {
                if (weak && route) route(*weak, zone, path);
            });
            return true;
        }
        case QEvent::FocusIn:
            // Focus can reach a window that is still minimised or hidden; that must not count as
            // shown.
            if (view_->isVisible() && !view_->windowStates().testFlag(Qt::WindowMinimized)) {
                window_->set_window_shown(true);
            }
            after_geometry_change(false);
            return false;
        case QEvent::Expose:
            // A window can be visible to the toolkit and yet not exposed, for instance when
            // minimised, so both are required.
            window_->set_window_shown(view_->isExposed() && view_->isVisible());
            return false;
        case QEvent::Move:
        case QEvent::Resize:
            after_geometry_change(true);
            return false;
        default:
            return false;
    }
}

}  // namespace veltra::app
