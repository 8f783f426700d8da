// The account road in the real window: a Quick Test whose set-up starts the local world with
// the account API in this process and lets the QML start the real account service for a
// window, as the launcher does. Runs under scripts/test-env (a Secret Service keeps the session).

#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "auth/account_window.h"
#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "devserver/services/account_api.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
#include "ui/gl_driver.h"
#include "window/main_window.h"
#include "window/window_handle.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

using veltra::window::MainWindow;

// The world of the road: one account API on a host of this run, and the account service of
// the window under test.
class AccountRoad : public QObject {
    Q_OBJECT

public:
    AccountRoad() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            ::setenv(name, data_.path().c_str(), 1);
        }
        std::random_device random;
        host_ = "r" + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000) + ".auth.veltra.example";
        base_ = "https://" + host_ + "/api/";
        ::setenv("VELTRA_AUTH_URL", base_.c_str(), 1);
        auto service = std::make_unique<veltra::devserver::AccountApiService>(host_);
        api_ = service.get();
        veltra::test::WorldOptions options;
        options.install_services = false;
        options.extra_hosts = {host_};
        options.services.push_back(std::move(service));
        world_ = std::make_unique<veltra::test::World>(std::move(options));
    }
    ~AccountRoad() override {
        stop();
        (void)veltra::auth::delete_saved_session(veltra::auth::credential_target(base_));
    }

    /// Starts the account service for the window, as the launcher's set-up does (the first
    /// request is the saved-session check).
    Q_INVOKABLE bool start(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr || !world_->ok()) return false;
        stop();
        service_ = veltra::auth::start_account_service(*window, {veltra::test::make_curl_hook(*world_), {}});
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
        return QString::fromStdString(api_->last_code(email.toStdString()).value_or(std::string()));
    }
    Q_INVOKABLE void add_account(const QString& email, const QString& nickname, const QString& password) {
        api_->add_account(email.toStdString(), nickname.toStdString(), password.toStdString());
    }
    Q_INVOKABLE void set_resend_wait(int seconds) { api_->set_resend_wait(std::chrono::seconds(seconds)); }
    /// The next answer of the API path (e.g. "/health") is this status and body.
    Q_INVOKABLE void queue_answer(const QString& path, int status, const QString& body) {
        api_->queue_answer(path.toStdString(), status, body.toStdString());
    }
    /// How many calls of the API path the world answered.
    Q_INVOKABLE int calls(const QString& api_path) const {
        return static_cast<int>(world_->server().request_count(host_, "/api" + api_path.toStdString()));
    }

private:
    veltra::test::TempDir data_;
    std::string host_;
    std::string base_;
    veltra::devserver::AccountApiService* api_ = nullptr;  // owned by the world
    std::unique_ptr<veltra::test::World> world_;
    veltra::auth::AccountService service_;
    QPointer<MainWindow> window_;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { veltra::window::select_opengl_rendering(); }
    void cleanupTestCase() { veltra::testing_ui::keep_gl_driver_loaded(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        qmlRegisterType<MainWindow>("VeltraTest", 1, 0, "TestMainWindow");
        qmlRegisterType<AccountRoad>("VeltraTest", 1, 0, "AccountRoad");
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(account_road_tests, Setup)

#include "account_road_main.moc"
