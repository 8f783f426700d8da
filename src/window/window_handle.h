#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "support/result.h"
#include "window/main_window.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace veltra::window {

/// The launcher's window: the MainWindow interface object and the QML scene that draws it.
/// Owned by the UI thread. Destroying it tears the scene down before the interface object.
class WindowHandle {
public:
    WindowHandle(std::unique_ptr<MainWindow> main, std::unique_ptr<QQmlApplicationEngine> engine,
                 QQuickWindow* view);
    ~WindowHandle();
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    [[nodiscard]] MainWindow& main() { return *main_; }
    /// The weak handle that workers' posted closures hold.
    [[nodiscard]] QPointer<MainWindow> weak() const { return QPointer<MainWindow>(main_.get()); }
    /// The toolkit's window (for placement, system moves and resizes, the skin viewer).
    [[nodiscard]] QQuickWindow& quick_window() { return *view_; }

    /// Shows the window and waits until its first frame is on screen. Returns the toolkit's
    /// error when the window cannot be shown: no native window, no desktop OpenGL 3.3, or a
    /// scene-graph failure.
    Result<void, std::string> show();

private:
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* view_;
    std::shared_ptr<std::string> graphics_error_;
};

/// Chooses the toolkit's rendering: Qt Quick on desktop OpenGL, asking for a 3.3 core context.
/// Also caps the scene graph's texture atlas at 512 × 512. Call before the QGuiApplication exists.
void select_opengl_rendering();

/// Builds the window with every property at its initial value; not shown yet. Needs the
/// QGuiApplication and the QML module "Veltra" linked into the program. UI thread only.
Result<std::unique_ptr<WindowHandle>, std::string> new_main_window();

}  // namespace veltra::window
