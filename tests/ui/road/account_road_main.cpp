// The account road in the real window: a Quick Test whose set-up starts the local world with
// the account API in this process and lets the QML start the real account service for a
// window, as the launcher does. Runs under scripts/test-env (a Secret Service keeps the session).

#include <QPointer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth/account_window.h"
#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "devserver/services/account_api.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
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
    AccountRoad() {
        veltra::test::use_data_folders(data_.path());
        ::setenv("VELTRA_AUTH_URL", world_.base.c_str(), 1);
    }
    ~AccountRoad() override {
        stop();
        (void)veltra::auth::delete_saved_session(veltra::auth::credential_target(world_.base));
    }

    /// Starts the account service for the window, as the launcher's set-up does (the first
    /// request is the saved-session check).
    Q_INVOKABLE bool start(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr || !world_.world->ok()) return false;
        stop();
        service_ = veltra::auth::start_account_service(*window, {veltra::test::make_curl_hook(*world_.world), {}});
        window_ = window;
        return true;
    }
    /// Ends the account service, as the launcher's shutdown does.
    Q_INVOKABLE void stop() {
        service_.shutdown();
        service_ = veltra::auth::AccountService();
    }
    /// Signs out, as the shell's log-out action does.
    Q_INVOKABLE void logout() {
        if (window_) veltra::auth::submit_account_request(service_, *window_, veltra::auth::AccountRequest::Logout{});
    }
    /// The last e-mail code the world sent to the address.
    Q_INVOKABLE QString last_code(const QString& email) const {
        return QString::fromStdString(world_.api->last_code(email.toStdString()).value_or(std::string()));
    }
    Q_INVOKABLE void add_account(const QString& email, const QString& nickname, const QString& password) {
        world_.api->add_account(email.toStdString(), nickname.toStdString(), password.toStdString());
    }
    Q_INVOKABLE void set_resend_wait(int seconds) { world_.api->set_resend_wait(std::chrono::seconds(seconds)); }
    /// The next answer of the API path (e.g. "/health") is this status and body.
    Q_INVOKABLE void queue_answer(const QString& path, int status, const QString& body) {
        world_.api->queue_answer(path.toStdString(), status, body.toStdString());
    }
    /// How many calls of the API path the world answered.
    Q_INVOKABLE int calls(const QString& api_path) const {
        return static_cast<int>(world_.world->server().request_count(world_.host, "/api" + api_path.toStdString()));
    }

private:
    veltra::test::TempDir data_;
    veltra::test::AccountApiWorld world_ = veltra::test::make_account_api_world("r");
    veltra::auth::AccountService service_;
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
