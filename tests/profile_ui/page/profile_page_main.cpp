// The profile page in the real window: Qt Quick Tests with the real MainWindow and the real 3D
// viewer. ProfilePageShell records the callbacks the page raises; ProfileRoad runs the real
// account service and profile handlers against the local world's account API.

#include <QAccessible>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/drop_target.h"
#include "appearance_ui/drop_route.h"
#include "auth/account_service.h"
#include "auth/account_window.h"
#include "auth/saved_session.h"
#include "devserver/services/account_api.h"
#include "profile_ui/profile_view.h"
#include "profile_ui/skin_viewer.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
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
class ProfilePageShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls NOTIFY calls_changed)

public:
    [[nodiscard]] QStringList calls() const { return calls_; }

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

    /// Sends one key event to a window: the Cyrillic keys and auto-repeat that QML's key
    /// functions cannot send.
    Q_INVOKABLE void send_key(QObject* target, bool press, int key, int modifiers, const QString& text,
                              bool auto_repeat) {
        auto* window = qobject_cast<QQuickWindow*>(target);
        if (window == nullptr) return;
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), text,
                        auto_repeat);
        QGuiApplication::sendEvent(window, &event);
    }

    /// Runs an item's accessibility default action as assistive technology does.
    Q_INVOKABLE void accessible_press(QObject* item) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        if (face != nullptr && face->actionInterface() != nullptr) {
            face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
    }

    Q_INVOKABLE void clear() {
        calls_.clear();
        emit calls_changed();
    }

    /// The folder for the screenshots of this run (kept as artefacts).
    Q_INVOKABLE QString screenshot_folder() const {
        const QString folder = QStringLiteral(VELTRA_TEST_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        return folder;
    }

signals:
    void calls_changed();

private:
    void record(const QString& call) {
        calls_ << call;
        emit calls_changed();
    }

    QStringList calls_;
};

// The profile road's world: the account API on a host of this run, the real account service
// with the real profile handlers, and the real 3D viewer.
class ProfileRoad : public QObject {
    Q_OBJECT

public:
    ProfileRoad() {
        veltra::test::use_data_folders(data_.path());
        ::setenv("VELTRA_AUTH_URL", world_.base.c_str(), 1);
        ::setenv("VELTRA_PROFILE_CACHE", (data_.path() / "profile-cache").c_str(), 1);
    }
    ~ProfileRoad() override {
        stop();
        (void)veltra::auth::delete_saved_session(veltra::auth::credential_target(world_.base));
    }

    /// Starts the account service with the profile handlers and the 3D viewer for the window,
    /// in the launcher's order.
    Q_INVOKABLE bool start(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr || !world_.world->ok()) return false;
        stop();
        auto no_picker = [](const QString&, const QString&)
            -> veltra::Result<std::optional<std::filesystem::path>, std::string> { return std::nullopt; };
        service_ = veltra::auth::start_account_service(
            *window, {veltra::test::make_curl_hook(*world_.world), veltra::profile_ui::profile_hooks(no_picker)});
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
    Q_INVOKABLE void stop() {
        service_.shutdown();
        service_ = veltra::auth::AccountService();
    }
    Q_INVOKABLE void add_account(const QString& email, const QString& nickname, const QString& password) {
        world_.api->add_account(email.toStdString(), nickname.toStdString(), password.toStdString());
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
        const QString path = QString::fromStdString((data_.path() / "skin.png").string());
        return image.save(path, "PNG") ? path : QString();
    }

private:
    veltra::test::TempDir data_;
    veltra::test::AccountApiWorld world_ = veltra::test::make_account_api_world("p");
    veltra::auth::AccountService service_;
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
