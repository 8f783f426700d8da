#pragma once
// Watching for the uninstaller's removal request while the launcher runs.

#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>

#include "window/main_window.h"

namespace veltra::update_ui {

/// removal.request in ".veltra-launcher-updates" beside the executable `executable`.
[[nodiscard]] std::filesystem::path removal_request_path(const std::filesystem::path& executable);

/// Starts the 150 ms UI timer that looks at the removal request of the running executable.
/// Without the executable's path: one line on standard error and no timer.
[[nodiscard]] std::unique_ptr<QTimer> watch_removal_request(QPointer<window::MainWindow> window);

}  // namespace veltra::update_ui
