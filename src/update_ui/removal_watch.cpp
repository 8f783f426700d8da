/*
 * Polls on the UI thread for an uninstaller's request: the path is fixed once at start-up, then
 * each timer tick passes it to removal_request_tick, which may quit the launcher.
 */
#include "update_ui/removal_watch.h"

#include <iostream>
#include <system_error>

#include "update_ui/removal_request.h"

namespace veltra::update_ui {

namespace {
constexpr int kWatchIntervalMs = 150;
}  // namespace

std::filesystem::path removal_request_path(const std::filesystem::path& executable) {
    // For /opt/app/launcher this gives /opt/app/.veltra-launcher-updates/removal.request.
    return executable.parent_path() / ".veltra-launcher-updates" / "removal.request";
}

std::unique_ptr<QTimer> watch_removal_request(QPointer<window::MainWindow> window) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "Launcher removal signal: " << error.message() << std::endl;
        return nullptr;
    }
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(kWatchIntervalMs);
    // The path is computed once, here; the QPointer copy reads null after the window is destroyed,
    // and ticks then do nothing.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                     [request = removal_request_path(executable), window] {
                         removal_request_tick(request, window);
                     });
    timer->start();
    // The caller owns the timer; destroying it ends the watch.
    return timer;
}

}  // namespace veltra::update_ui
