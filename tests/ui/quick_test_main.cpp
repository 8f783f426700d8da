#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtCore/qtestsupport_core.h>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "auth/account_service.h"
#include "addons_shell.h"
#include "recording_shell.h"
#include "auth_ui/account_window.h"
#include "window_test_setup.h"
#include "window/main_window.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

namespace {

using veltra::window::MainWindow;

// Stands in for the shell's handlers: records the callbacks the window invokes and switches
// pages the way the shell does, so that the tests can follow the window's requests.
class TestShell : public veltra::testing_ui::RecordingShell {
    Q_OBJECT

public:
    Q_INVOKABLE void attach(QObject* target) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr) {
            return;
        }
        QPointer<MainWindow> weak(window);
        window->on_page_selected([this, weak](int page) {
            record(QStringLiteral("page_selected %1").arg(page));
            if (weak) weak->set_current_page(page);
        });
        window->on_open_profile_clicked([this] { record(QStringLiteral("open_profile_clicked")); });
        window->on_primary_action_clicked([this] { record(QStringLiteral("primary_action_clicked")); });
        window->on_minimize_clicked([this] { record(QStringLiteral("minimize_clicked")); });
        window->on_maximize_clicked([this] { record(QStringLiteral("maximize_clicked")); });
        window->on_close_requested([this] { record(QStringLiteral("close_requested")); });
        window->on_title_bar_dragged([this] { record(QStringLiteral("title_bar_dragged")); });
        window->on_resize_dragged([this](int edge) { record(QStringLiteral("resize_dragged %1").arg(edge)); });
        window->on_panel_closed([this] { record(QStringLiteral("panel_closed")); });
        window->on_ram_changed([this](int gb) { record(QStringLiteral("ram_changed %1").arg(gb)); });
        window->on_ram_reset_clicked([this] { record(QStringLiteral("ram_reset_clicked")); });
        window->on_window_size_selected([this](int index) { record(QStringLiteral("window_size_selected %1").arg(index)); });
        window->on_remember_size_toggled([this](bool on) { record(QStringLiteral("remember_size_toggled %1").arg(on ? "true" : "false")); });
        window->on_minimize_on_play_toggled([this](bool on) { record(QStringLiteral("minimize_on_play_toggled %1").arg(on ? "true" : "false")); });
        window->on_minimize_on_close_toggled([this](bool on) { record(QStringLiteral("minimize_on_close_toggled %1").arg(on ? "true" : "false")); });
        window->on_choose_install_folder_clicked([this] { record(QStringLiteral("choose_install_folder_clicked")); });
        window->on_install_folder_confirmed([this] { record(QStringLiteral("install_folder_confirmed")); });
        window->on_install_update_clicked([this] { record(QStringLiteral("install_update_clicked")); });
        window->on_update_later_clicked([this] { record(QStringLiteral("update_later_clicked")); });
        window->on_game_menu_action([this](int action) { record(QStringLiteral("game_menu_action %1").arg(action)); });
        window->on_news_refresh_requested([this, weak] {  // a fetch starts, as in the shell
            record(QStringLiteral("news_refresh_requested"));
            if (weak) weak->set_news_loading(true);
        });
        window->on_news_link_clicked([this](const QString& url) { record(QStringLiteral("news_link_clicked ") + url); });
        window->on_social_link_clicked([this](const QString& key) { record(QStringLiteral("social_link_clicked ") + key); });
        attach_account(*window);
    }

    /// Offers the first `count` window-size presets, labelled as the shell labels them.
    Q_INVOKABLE void set_window_sizes(QObject* target, int count) {
        static const char* const labels[] = {"1000×600",  "1200×700",  "1440×840",  "1600×900",
                                             "1800×1050", "1920×1080", "2560×1440", "2880×1620"};
        if (auto* window = qobject_cast<MainWindow*>(target)) {
            std::vector<QString> texts;
            for (int i = 0; i < count && i < 8; ++i) texts.push_back(QString::fromUtf8(labels[i]));
            window->set_window_size_options(std::make_shared<veltra::window::TextListModel>(std::move(texts)));
        }
    }

    /// Replaces news_posts with rows made from objects holding the row's fields (missing: "").
    Q_INVOKABLE void set_news(QObject* target, const QVariantList& posts) {
        auto* window = qobject_cast<MainWindow*>(target);
        if (window == nullptr) {
            return;
        }
        std::vector<veltra::window::NewsPostRow> rows;
        for (const QVariant& post : posts) {
            const QVariantMap fields = post.toMap();
            veltra::window::NewsPostRow row;
            row.body = fields.value(QStringLiteral("body")).toString();
            row.date = fields.value(QStringLiteral("date")).toString();
            row.heading = fields.value(QStringLiteral("heading")).toString();
            row.note = fields.value(QStringLiteral("note")).toString();
            row.note_heading = fields.value(QStringLiteral("note_heading")).toString();
            row.title = fields.value(QStringLiteral("title")).toString();
            row.url = fields.value(QStringLiteral("url")).toString();
            rows.push_back(std::move(row));
        }
        window->set_news_posts(std::make_shared<veltra::window::NewsPostModel>(std::move(rows)));
    }

private:
    // The account callbacks: recorded with their texts; the form check is the real rules and
    // a screen switch is the real one, of a service without a worker.
    void attach_account(MainWindow& window) {
        window.on_login_submitted([this](const QString& email, const QString& password) {
            record(QStringLiteral("login_submitted|%1|%2").arg(email, password));
        });
        window.on_register_submitted([this](const QString& nickname, const QString& email, const QString& password) {
            record(QStringLiteral("register_submitted|%1|%2|%3").arg(nickname, email, password));
        });
        window.on_email_code_submitted(
            [this](const QString& code) { record(QStringLiteral("email_code_submitted|%1").arg(code)); });
        window.on_recovery_code_submitted(
            [this](const QString& code) { record(QStringLiteral("recovery_code_submitted|%1").arg(code)); });
        window.on_recovery_requested(
            [this](const QString& email) { record(QStringLiteral("recovery_requested|%1").arg(email)); });
        window.on_new_password_submitted([this](const QString& password, const QString& repeat) {
            record(QStringLiteral("new_password_submitted|%1|%2").arg(password, repeat));
        });
        window.on_resend_code_clicked([this] { record(QStringLiteral("resend_code_clicked")); });
        window.on_auth_check_retry_clicked([this] { record(QStringLiteral("auth_check_retry_clicked")); });
        window.on_open_document([this](const QString& name) { record(QStringLiteral("open_document|%1").arg(name)); });
        QPointer<MainWindow> weak(&window);
        window.on_auth_page_requested([this, weak](int screen) {
            record(QStringLiteral("auth_page_requested|%1").arg(screen));
            if (weak) veltra::auth_ui::on_switch_auth_screen(veltra::auth::AccountService::disabled(), *weak, screen);
        });
        veltra::auth_ui::register_form_check(window);
    }
};

// Waits for a frame as TestCase's waitForRendering does, but hears of it on the test's thread:
// the toolkit's own wait counts frameSwapped with a spy that the threaded render loop's thread
// appends to directly, and that append can race with the end of the spy (a double free).
class Frames : public QObject {
    Q_OBJECT

public:
    /// Whether the window of `item` shows a new frame within `timeout_ms`. The frame is asked
    /// for: a window with nothing changing would draw none.
    Q_INVOKABLE bool wait_for_frame(QQuickItem* item, int timeout_ms = 5000) {
        if (item == nullptr || item->window() == nullptr) return false;
        bool swapped = false;
        const QObject receiver;  // its end drops a frame still queued for it
        connect(item->window(), &QQuickWindow::frameSwapped, &receiver, [&swapped] { swapped = true; },
                Qt::QueuedConnection);
        item->window()->update();
        return QTest::qWaitFor([&swapped] { return swapped; }, timeout_ms);
    }
};

// Lets the tests build the real window around their own MainWindow.
class Setup : public veltra::testing_ui::WindowTestSetup {
public:
    Setup()
        : WindowTestSetup([] {
              qmlRegisterType<TestShell>("VeltraTest", 1, 0, "TestShell");
              qmlRegisterType<veltra::testing_ui::AddonsShell>("VeltraTest", 1, 0, "AddonsShell");
              qmlRegisterSingletonType<Frames>("VeltraTest", 1, 0, "Frames",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* { return new Frames; });
          }) {}
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(ui_quick_tests, Setup)

#include "quick_test_main.moc"
