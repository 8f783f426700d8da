#include "window/window_handle.h"

#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTimer>

#include <mutex>

#include "window/image_provider.h"
#include "window/item_accessibility.h"

namespace veltra::window {

namespace {

constexpr int kRequiredGlMajor = 3;
constexpr int kRequiredGlMinor = 3;
// A window that never gets exposed (no compositor answer) must not hang start-up.
constexpr int kFirstFrameWaitMs = 20000;

const char* const kRootUrl = "qrc:/Veltra/LauncherWindow.qml";
const QByteArray kAtlasSide = QByteArrayLiteral("512");
const char* const kFontPath = ":/veltra/fonts/DaysOne-Regular.ttf";

}  // namespace

void select_opengl_rendering() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(kRequiredGlMajor, kRequiredGlMinor);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    // Small pictures share one texture atlas that Qt sizes after the screen (2048 × 1024 on a
    // full-HD display). Our icons fill a corner of it, and a software renderer keeps all of it
    // in memory; 512 × 512 holds them many times over. A value set from outside still wins.
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, kAtlasSide);
        }
    }
}

WindowHandle::WindowHandle(std::unique_ptr<MainWindow> main, std::unique_ptr<QQmlApplicationEngine> engine,
                           QQuickWindow* view)
    : main_(std::move(main)), engine_(std::move(engine)), view_(view),
      graphics_error_(std::make_shared<std::string>()) {
    // The scene graph reports here (render thread) before the first frame; a missing
    // desktop OpenGL 3.3 is refused like any other scene-graph failure.
    auto error = graphics_error_;
    QObject::connect(
        view_, &QQuickWindow::sceneGraphInitialized, view_,
        [error] {
            const QOpenGLContext* context = QOpenGLContext::currentContext();
            if (context == nullptr) {
                return;
            }
            const QSurfaceFormat format = context->format();
            if (context->isOpenGLES() ||
                format.version() < qMakePair(kRequiredGlMajor, kRequiredGlMinor)) {
                *error = "desktop OpenGL 3.3 is not available (got " +
                         std::string(context->isOpenGLES() ? "OpenGL ES " : "OpenGL ") +
                         std::to_string(format.majorVersion()) + "." +
                         std::to_string(format.minorVersion()) + ")";
            }
        },
        Qt::DirectConnection);
}

WindowHandle::~WindowHandle() {
    // The scene refers to the interface object; it goes first.
    engine_.reset();
    main_.reset();
}

Result<void, std::string> WindowHandle::show() {
    QEventLoop wait;
    std::string failure;
    bool framed = false;
    QObject::connect(view_, &QQuickWindow::sceneGraphError, &wait,
                     [&](QQuickWindow::SceneGraphError, const QString& message) {
                         failure = message.toStdString();
                         wait.quit();
                     });
    QObject::connect(view_, &QQuickWindow::frameSwapped, &wait, [&] {
        framed = true;
        wait.quit();
    });
    QTimer::singleShot(kFirstFrameWaitMs, &wait, &QEventLoop::quit);
    view_->show();
    if (!view_->handle()) {
        return fail(std::string("the native window could not be created"));
    }
    if (failure.empty() && !framed) {
        wait.exec();
    }
    if (failure.empty()) {
        failure = *graphics_error_;  // written before the frame was swapped
    }
    if (!failure.empty()) {
        view_->hide();
        return fail(failure);
    }
    return {};
}

Result<std::unique_ptr<WindowHandle>, std::string> new_main_window() {
    if (QGuiApplication::instance() == nullptr) {
        return fail(std::string("the UI toolkit is not running"));
    }
    auto engine = std::make_unique<QQmlApplicationEngine>();
    // The linked module "Veltra" lives at qrc:/Veltra; its screens in subfolders import it by name.
    engine->addImportPath(QStringLiteral("qrc:/"));
    const QUrl root_url(QString::fromLatin1(kRootUrl));
    // The engine's loader thread reads the window's QML and the types it uses while this thread
    // loads the font and the graphics driver; the load below then finds the types read.
    QQmlComponent early_types(engine.get(), root_url, QQmlComponent::Asynchronous);
    static std::once_flag font_once;
    std::call_once(font_once, [] { QFontDatabase::addApplicationFont(QString::fromLatin1(kFontPath)); });
    install_item_accessibility();
    (void)QOpenGLContext::supportsThreadedOpenGL();

    auto main = std::make_unique<MainWindow>();
    engine->addImageProvider(QStringLiteral("veltra"), new WindowImageProvider(main->image_store()));
    QStringList problems;
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [&](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) {
            problems << warning.toString();
        }
    });
    engine->setInitialProperties({{QStringLiteral("main_window"), QVariant::fromValue<QObject*>(main.get())}});
    engine->load(root_url);
    QQuickWindow* view = nullptr;
    if (!engine->rootObjects().isEmpty()) {
        view = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    }
    QObject::disconnect(engine.get(), &QQmlEngine::warnings, nullptr, nullptr);
    if (view == nullptr) {
        return fail("the window could not be built: " + problems.join(QStringLiteral("; ")).toStdString());
    }
    return std::make_unique<WindowHandle>(std::move(main), std::move(engine), view);
}

}  // namespace veltra::window
