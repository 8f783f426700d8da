// The profile page in the real window: Qt Quick Tests with the real MainWindow and the real 3D
// viewer. ProfilePageShell records the callbacks the page raises; ProfileRoad runs the real
// account service and profile handlers against the local world's account API.

#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/drop_target.h"
#include "appearance_ui/drop_route.h"
#include "auth/account_service.h"
#include "auth_ui/account_window.h"
#include "profile_ui/profile_view.h"
#include "profile_ui/skin_viewer.h"
#include "ui/account_road_world.h"
#include "ui/recording_shell.h"
#include "ui/window_test_setup.h"
#include "window/image_provider.h"
#include "window/main_window.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

using veltra::window::MainWindow;

// Signs the window out the way the account service's signed-out event does.
void sign_out_like_the_service(MainWindow& window) {
    veltra::profile_ui::reset_profile_view(window);
    window.set_auth_page(1);
    window.set_current_page(0);
    window.set_profile_nickname(QString());
    window.set_account_email(QString());
}

// Records the profile page's callbacks with their arguments and switches pages as the shell
// does; the 3D viewer is the real one until the recorders replace its handlers.
class ProfilePageShell : public veltra::testing_ui::RecordingShell {
    Q_OBJECT

public:
    /// Starts the real 3D viewer for the window and records the callbacks. Once per window.
    Q_INVOKABLE void attach(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr) return;
        veltra::profile_ui::start_skin_viewer(*window);
        record_callbacks(window);
    }

    /// Puts the recorders back in place of whatever handlers a test installed.
    Q_INVOKABLE void record_callbacks(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr) return;
        QPointer<MainWindow> weak(window);
        window->on_page_selected([this, weak](int page) {
            record(QStringLiteral("page_selected %1").arg(page));
            if (weak) weak->set_current_page(page);
        });
        window->on_open_profile_clicked([this] { record(QStringLiteral("open_profile_clicked")); });
        window->on_nickname_save_clicked([this](const QString& nickname) { record(QStringLiteral("nickname_save_clicked|") + nickname); });
        window->on_logout_clicked([this] { record(QStringLiteral("logout_clicked")); });
        window->on_change_password_clicked([this] { record(QStringLiteral("change_password_clicked")); });
        window->on_quit_requested([this] { record(QStringLiteral("quit_requested")); });
        window->on_choose_skin_clicked([this] { record(QStringLiteral("choose_skin_clicked")); });
        window->on_skin_save_clicked([this] { record(QStringLiteral("skin_save_clicked")); });
        window->on_skin_action_5([this] { record(QStringLiteral("skin_action_5")); });
        window->on_skin_model_toggled([this](const QString& model) { record(QStringLiteral("skin_model_toggled|") + model); });
        window->on_viewer_zoomed([this](float delta) { record(QStringLiteral("viewer_zoomed|%1").arg(delta)); });
        window->on_viewer_pointer_event([this](int kind, float x, float y) {
            record(QStringLiteral("viewer_pointer_event|%1|%2|%3").arg(kind).arg(x).arg(y));
        });
    }

    /// Replaces the profile handlers with the real ones, whose file picker signs the window out
    /// while its dialog is open (the event loop runs meanwhile) and then returns `path`.
    Q_INVOKABLE void use_picker_that_signs_out(QObject* target, const QString& path) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr) return;
        QPointer<MainWindow> weak(window);
        auto picker = [this, weak, path](const QString&, const QString&)
            -> veltra::Result<std::optional<std::filesystem::path>, std::string> {
            record(QStringLiteral("picker opened"));
            QTimer::singleShot(0, weak.data(), [weak] {
                if (weak) sign_out_like_the_service(*weak);
            });
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            record(QStringLiteral("picker closed"));
            return std::optional<std::filesystem::path>(path.toStdString());
        };
        veltra::profile_ui::profile_hooks(picker).register_callbacks(*window, veltra::auth::AccountService::disabled());
    }

    /// Resets the profile view as the logic does (after a sign-out, for instance).
    Q_INVOKABLE void reset_view(QObject* target) {
        if (auto* window = qobject_cast<MainWindow*>(target)) veltra::profile_ui::reset_profile_view(*window);
    }

    /// The folder for the screenshots of this run (kept as artefacts).
    Q_INVOKABLE QString screenshot_folder() const {
        const QString folder = QStringLiteral(VELTRA_TEST_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        return folder;
    }
};

// The profile road's world: the account API on a host of this run, the real account service
// with the real profile handlers, and the real 3D viewer.
class ProfileRoad : public QObject {
    Q_OBJECT

public:
    ProfileRoad() { ::setenv("VELTRA_PROFILE_CACHE", (road_.data() / "profile-cache").c_str(), 1); }

    /// Starts the account service with the profile handlers and the 3D viewer for the window,
    /// in the launcher's order.
    Q_INVOKABLE bool start(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        auto no_picker = [](const QString&, const QString&)
            -> veltra::Result<std::optional<std::filesystem::path>, std::string> { return std::nullopt; };
        if (window == nullptr || !road_.start(*window, veltra::profile_ui::profile_hooks(no_picker))) return false;
        veltra::profile_ui::start_skin_viewer(*window);
        // The window's pictures and font, as the launcher's window set-up provides them.
        QQmlEngine* engine = qmlEngine(window);
        if (engine != nullptr && engine->imageProvider(QStringLiteral("veltra")) == nullptr) {
            engine->addImageProvider(QStringLiteral("veltra"),
                                     new veltra::window::WindowImageProvider(window->image_store()));
        }
        QFontDatabase::addApplicationFont(QStringLiteral(":/veltra/fonts/DaysOne-Regular.ttf"));
        QPointer<MainWindow> weak(window);
        window->on_page_selected([weak](int page) {  // the shell's navigation, for page 2
            if (!weak) return;
            weak->set_current_page(page);
            if (page == 2) weak->invoke_profile_refresh_requested();
        });
        window->on_open_profile_clicked([weak] {
            if (weak) weak->invoke_page_selected(2);
        });
        return true;
    }
    Q_INVOKABLE void stop() { road_.stop(); }
    Q_INVOKABLE void add_account(const QString& email, const QString& nickname, const QString& password) {
        road_.api().add_account(email.toStdString(), nickname.toStdString(), password.toStdString());
    }
    /// A file dragged to a window point, as the window's drag handling sees it: lights the zone
    /// under the point that takes the file.
    Q_INVOKABLE void hover_file(QObject* target, double x, double y, const QString& path) {
        if (auto* window = qobject_cast<MainWindow*>(target)) {
            veltra::app::set_drop_highlight(
                *window, veltra::app::hover_target(*window, std::filesystem::path(path.toStdString()), QPointF(x, y)));
        }
    }
    /// A file dropped at a window point through the window's drop route; answers the zone
    /// (0 and 1 the skin zones, -1 none).
    Q_INVOKABLE int drop_file(QObject* target, double x, double y, const QString& path) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr) return -1;
        veltra::app::set_drop_highlight(*window, veltra::app::DropTarget::None);
        const veltra::app::DropTarget zone = veltra::app::drop_target_at(*window, QPointF(x, y));
        if (zone == veltra::app::DropTarget::None) return -1;
        veltra::appearance_ui::route_dropped_file(*window, static_cast<std::uint8_t>(zone), path.toStdString());
        return static_cast<int>(zone);
    }
    /// Writes a 64×64 skin PNG of one colour (face, body and limbs) and answers its path.
    Q_INVOKABLE QString write_skin(int red, int green, int blue) {
        QImage image(64, 64, QImage::Format_RGBA8888);
        image.fill(QColor(red, green, blue));
        const QString path = QString::fromStdString((road_.data() / "skin.png").string());
        return image.save(path, "PNG") ? path : QString();
    }

private:
    veltra::testing_ui::AccountRoadWorld road_{"p"};
};

class Setup : public veltra::testing_ui::WindowTestSetup {
public:
    Setup()
        : WindowTestSetup([] {
              qmlRegisterType<ProfilePageShell>("VeltraTest", 1, 0, "ProfilePageShell");
              qmlRegisterType<ProfileRoad>("VeltraTest", 1, 0, "ProfileRoad");
          }) {}
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(profile_page_tests, Setup)

#include "profile_page_main.moc"
