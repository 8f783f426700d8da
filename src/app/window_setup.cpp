#include "app/window_setup.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>

#include <array>

namespace veltra::app {

namespace {
// Edge index of resize_dragged: left, right, top, bottom, top-left, top-right, bottom-left,
// bottom-right.
constexpr std::array<Qt::Edges, 8> kResizeEdges = {
    Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge, Qt::BottomEdge,
    Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
    Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge,
};
}  // namespace

void hide_main_window(window::WindowHandle& handle) {
    handle.quick_window().hide();
    QCoreApplication::quit();
}

void setup_window(window::WindowHandle& handle, const standin::SettingsStore& /*store*/) {
    window::MainWindow& main = handle.main();
    QPointer<QQuickWindow> view(&handle.quick_window());
    QPointer<window::MainWindow> weak = handle.weak();
    window::WindowHandle* owner = &handle;  // the handle outlives every callback of its window

    QObject::connect(view.data(), &QWindow::windowStateChanged, &main, [weak](Qt::WindowState state) {
        if (!weak) return;
        weak->set_window_maximized(state == Qt::WindowMaximized || state == Qt::WindowFullScreen);
        weak->set_window_shown(state != Qt::WindowMinimized);
    });
    QObject::connect(view.data(), &QWindow::visibleChanged, &main, [weak, view](bool visible) {
        if (weak && view) weak->set_window_shown(visible && view->windowState() != Qt::WindowMinimized);
    });

    main.on_close_requested([owner] { hide_main_window(*owner); });
    main.on_quit_requested([owner] { hide_main_window(*owner); });
    main.on_minimize_clicked([view] {
        if (view) view->showMinimized();
    });
    main.on_maximize_clicked([view] {
        if (!view) return;
        if (view->windowState() == Qt::WindowMaximized) {
            view->showNormal();
        } else {
            view->showMaximized();
        }
    });
    main.on_title_bar_dragged([view] {
        if (view) view->startSystemMove();
    });
    main.on_resize_dragged([view](int edge) {
        if (view && edge >= 0 && edge < static_cast<int>(kResizeEdges.size())) {
            view->startSystemResize(kResizeEdges[static_cast<std::size_t>(edge)]);
        }
    });
    main.on_restore_window([view] {
        if (!view) return;
        view->show();
        view->raise();
        view->requestActivate();
    });
}

}  // namespace veltra::app
