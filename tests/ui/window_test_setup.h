#pragma once
// The set-up every Quick Test executable of the window shares: the OpenGL renderer, the
// module's import path and the real MainWindow as TestMainWindow; at the end it keeps the GL
// driver loaded for LeakSanitizer. An executable derives its Setup and registers its own types.

#include <QObject>
#include <QQmlEngine>

#include <cstdlib>
#include <functional>
#include <utility>

#include "gl_driver.h"
#include "testing/isolation.h"
#include "window/main_window.h"
#include "window/item_accessibility.h"
#include "window/window_handle.h"

namespace veltra::testing_ui {

class WindowTestSetup : public QObject {
    Q_OBJECT

public:
    /// Built before the application object: the executable gets its own X display first.
    explicit WindowTestSetup(std::function<void()> register_types) : register_types_(std::move(register_types)) {
        if (!veltra::test::use_own_display()) std::exit(1);
    }

public slots:
    void applicationAvailable() { veltra::window::select_opengl_rendering(); }
    void cleanupTestCase() { keep_gl_driver_loaded(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));  // the linked module "Veltra" lives at qrc:/Veltra
        veltra::window::install_item_accessibility();
        qmlRegisterType<veltra::window::MainWindow>("VeltraTest", 1, 0, "TestMainWindow");
        register_types_();
    }

private:
    std::function<void()> register_types_;
};

}  // namespace veltra::testing_ui
