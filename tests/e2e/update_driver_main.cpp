// The launcher as the self-update road runs it: the real program, plus a watcher in the same
// process that clicks "Обновить" in the launcher-update card once per road and writes every
// text the card shows to a log. The road's folder comes from VELTRA_UPDATE_DRIVER_DIR:
//   log      "<version> <text>" per card text; "done <pid>" once a start shows how the update
//            ended (then that process quits); "ended <pid>" when a process leaves main.
//   clicked  made by the one click of the road.
// With VELTRA_UPDATE_DRIVER_NEW_EXITS set, version 0.2.0 exits at once when it is started
// to confirm an update, as a broken release would.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/launcher_main.h"
#include "update/release_marker.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

std::filesystem::path update_driver_dir() {
    const char* dir = std::getenv("VELTRA_UPDATE_DRIVER_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

void update_driver_log(const std::string& line) {
    std::ofstream(update_driver_dir() / "log", std::ios::app) << line << std::endl;
}

// The loaded item of the card's Loader `name`, or null while it is inactive.
QQuickItem* update_driver_item(QQuickWindow& window, const char* name) {
    auto* holder = window.findChild<QQuickItem*>(QLatin1String(name));
    return holder != nullptr ? holder->property("item").value<QQuickItem*>() : nullptr;
}

void update_driver_click(QQuickWindow& window, QQuickItem& item) {
    const QPoint at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
    QMouseEvent press(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QGuiApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QGuiApplication::sendEvent(&window, &release);
}

void update_driver_tick(QString& last_text, bool& done) {
    if (done) return;
    QQuickWindow* window = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(candidate); quick != nullptr && quick->isVisible()) {
            window = quick;
        }
    }
    if (window == nullptr) return;
    const std::string version = veltra::update::release_version().text();
    // The card's text while it offers or works, or its detail once the update has ended.
    QQuickItem* status = update_driver_item(*window, "updateStatusText");
    if (status == nullptr) status = update_driver_item(*window, "updateDetailText");
    const QString text = status != nullptr ? status->property("text").toString() : QString();
    if (text != last_text) {
        last_text = text;
        if (!text.isEmpty()) update_driver_log(version + " " + text.toStdString());
        if (text.startsWith(QStringLiteral("Установлена версия")) ||
            text.startsWith(QStringLiteral("Обновление не завершилось"))) {
            done = true;
            update_driver_log("done " + std::to_string(::getpid()));
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
            return;
        }
    }
    QQuickItem* button = update_driver_item(*window, "updateMainButton");
    const std::filesystem::path clicked = update_driver_dir() / "clicked";
    if (button != nullptr && button->isVisible() && !std::filesystem::exists(clicked)) {
        std::ofstream(clicked) << version << std::endl;
        update_driver_log(version + " click");
        update_driver_click(*window, *button);
    }
}

void start_update_driver() {
    if (update_driver_dir().empty() || qobject_cast<QGuiApplication*>(qApp) == nullptr) return;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [last_text = QString(), done = false]() mutable {
        update_driver_tick(last_text, done);
    });
    timer->start(100);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_update_driver)

int main(int argc, char** argv) {
    if (std::getenv("VELTRA_UPDATE_DRIVER_NEW_EXITS") != nullptr && argc > 1 &&
        std::string_view(argv[1]) == "--veltra-update-ack" && veltra::update::release_version().text() == "0.2.0") {
        update_driver_log("0.2.0 exits at once");
        return 0;
    }
    const int status = veltra::app::run_launcher(argc, argv);
    if (!update_driver_dir().empty()) update_driver_log("ended " + std::to_string(::getpid()));
    return status;
}
