#pragma once

#include <QPointer>

#include <system_error>
#include <thread>

#include "support/result.h"
#include "window/main_window.h"

namespace veltra::app {

/// Decodes the built-in background picture off the UI thread and hands it to the window as
/// 8-bit RGB. A decoding failure is reported on standard error; the window keeps its
/// default. The returned thread ends after one decode; the owner joins it. Fails with the
/// system's refusal of the thread, which ends the start-up.
[[nodiscard]] Result<std::thread, std::error_code> start_background_image_thread(
    QPointer<window::MainWindow> window);

}  // namespace veltra::app
