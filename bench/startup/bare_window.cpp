// The references for the start-up benchmark, with the launcher's rendering choice (desktop
// OpenGL 3.3) and their QML built the same way (qmlcachegen):
//   bare_window           one empty Qt Quick window;
//   bare_window --drawn   a window that draws the background picture through the launcher's
//                         own picture path (one texture, no copy kept), one rounded rectangle
//                         and one line of text.
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>

#include <cstring>
#include <memory>

#include "window/image_provider.h"
#include "window/image_store.h"
#include "window/window_handle.h"

namespace {

QImage background_picture() {
    return QImage(QStringLiteral(":/BareWindow/background.png")).convertToFormat(QImage::Format_RGB888);
}

}  // namespace

int main(int argc, char** argv) {
    const bool drawn = argc > 1 && std::strcmp(argv[1], "--drawn") == 0;
    veltra::window::select_opengl_rendering();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    if (drawn) {
        auto store = std::make_shared<veltra::window::ImageStore>();
        // Decoded on the image loader's thread when the window first asks for it, as the
        // launcher decodes its picture off the UI thread.
        store->put(QStringLiteral("picture"), QImage(), &background_picture);
        engine.addImageProvider(QStringLiteral("veltra"), new veltra::window::WindowImageProvider(store));
        engine.load(QUrl(QStringLiteral("qrc:/BareWindow/DrawnWindow.qml")));
    } else {
        engine.load(QUrl(QStringLiteral("qrc:/BareWindow/BareWindow.qml")));
    }
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return QGuiApplication::exec();
}
