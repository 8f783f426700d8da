#pragma once

#include <QPointer>

#include <thread>

#include "window/main_window.h"

namespace veltra::app {

/// Decodes the built-in background picture off the UI thread and hands it to the window as
/// 8-bit RGB. A decoding failure, or the system's refusal of the thread, is reported on
/// standard error; the window keeps its default. The returned thread (none when refused)
/// ends after one decode; the owner joins it.
std::thread start_background_image_thread(QPointer<window::MainWindow> window);

}  // namespace veltra::app
