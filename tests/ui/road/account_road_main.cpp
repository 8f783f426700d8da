// The account road in the real window: a Quick Test whose set-up starts the local world with
// the account API in this process and lets the QML start the real account service for a
// window, as the launcher does. A keyring of the program's own keeps the session
// (tests/ui/account_road_world.h).

#include <QPointer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth_ui/account_window.h"
#include "ui/account_road_world.h"
#include "ui/window_test_setup.h"
#include "window/main_window.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

using veltra::window::MainWindow;

// The world of the road: one account API on a host of this run, and the account service of
// the window under test.
class AccountRoad : public QObject {
    Q_OBJECT

public:
    /// Starts the account service for the window, as the launcher's set-up does (the first
    /// request is the saved-session check).
    Q_INVOKABLE bool start(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr || !road_.start(*window)) return false;
        window_ = window;
        return true;
    }
    /// Ends the account service, as the launcher's shutdown does.
    Q_INVOKABLE void stop() { road_.stop(); }
    /// Signs out, as the shell's log-out action does.
    Q_INVOKABLE void logout() {
        if (window_) veltra::auth_ui::submit_account_request(road_.service(), *window_, veltra::auth::AccountRequest::Logout{});
    }
    /// The last e-mail code the world sent to the address.
    Q_INVOKABLE QString last_code(const QString& email) {
        return QString::fromStdString(road_.api().last_code(email.toStdString()).value_or(std::string()));
    }
    Q_INVOKABLE void add_account(const QString& email, const QString& nickname, const QString& password) {
        road_.api().add_account(email.toStdString(), nickname.toStdString(), password.toStdString());
    }
    Q_INVOKABLE void set_resend_wait(int seconds) { road_.api().set_resend_wait(std::chrono::seconds(seconds)); }
    /// The next answer of the API path (e.g. "/health") is this status and body.
    Q_INVOKABLE void queue_answer(const QString& path, int status, const QString& body) {
        road_.api().queue_answer(path.toStdString(), status, body.toStdString());
    }
    /// How many calls of the API path the world answered.
    Q_INVOKABLE int calls(const QString& api_path) {
        auto& world = road_.world();
        return static_cast<int>(world.world->server().request_count(world.host, "/api" + api_path.toStdString()));
    }

private:
    veltra::testing_ui::AccountRoadWorld road_{"r"};
    QPointer<MainWindow> window_;
};

// Lets the tests build the real window around their own MainWindow.
class Setup : public veltra::testing_ui::WindowTestSetup {
public:
    Setup() : WindowTestSetup([] { qmlRegisterType<AccountRoad>("VeltraTest", 1, 0, "AccountRoad"); }) {}
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(account_road_tests, Setup)

#include "account_road_main.moc"
