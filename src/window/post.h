#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <utility>

#include "window/main_window.h"

namespace veltra::window {

/// Runs `update(MainWindow&)` on the UI thread, later, if the window still exists there.
/// Callable from any thread: this is how workers report to the window. The closure is dropped
/// when the application object is gone (event loop over) or the window was destroyed.
template <class Update>
void post_to_window(QPointer<MainWindow> window, Update update) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [window = std::move(window), update = std::move(update)]() mutable {
            MainWindow* target = window.data();
            if (target == nullptr || target->thread() != QThread::currentThread()) {
                return;
            }
            update(*target);
        },
        Qt::QueuedConnection);
}

}  // namespace veltra::window
