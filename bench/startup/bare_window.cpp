// The reference for the start-up benchmark: one empty Qt Quick window, with the launcher's
// rendering choice (desktop OpenGL 3.3) and its QML built the same way (qmlcachegen).
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include "window/window_handle.h"

int main(int argc, char** argv) {
    veltra::window::select_opengl_rendering();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/BareWindow/BareWindow.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return QGuiApplication::exec();
}
