// The account service wired to the real MainWindow: callbacks, numbering, stale answers.

#include "auth_ui/account_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include "account_world.h"
#include "auth/game_auth.h"
#include "window/main_window.h"

namespace veltra::auth_ui::test {
namespace {

using auth::AccountRequest;
using auth::GameAuthRequest;
using auth::kScreenCheck;
using auth::kScreenEmailCode;
using auth::kScreenLogin;
using auth::kScreenRecovery;
using auth::kScreenRegister;
using auth::kScreenSignedIn;
using auth::local_error;
using auth::request_game_authorisation;
using auth::test::AccountWorldTest;

constexpr const char* kWindowEmail = "window@veltra.example";
constexpr const char* kWindowPassword = "correct-horse";

// Nothing here runs the event loop by itself, so a test submits a request, pumps until a condition
// holds, and then reads the window's properties.
class AccountWindow : public AccountWorldTest {
protected:
    AccountWindow() {
        // QCoreApplication keeps references to argc and argv, so they are static and outlive each
        // application object created here.
        static int argc = 1;
        static char name[] = "auth_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        window_ = std::make_unique<window::MainWindow>();
        ::setenv("VELTRA_AUTH_URL", base_.c_str(), 1);
    }
    ~AccountWindow() override {
        ::unsetenv("VELTRA_AUTH_URL");
        // service_ is inherited, so left alone it would be destroyed after this class's own
        // members. It is shut down while the window it was given still exists, and the window in
        // turn goes before the application.
        service_.shutdown();
        window_.reset();
        app_.reset();
    }

    /// Runs the UI event loop until `done` holds (at most 20 s).
    template <class Done>
    bool pump_until(Done done) {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before the clock, so one that already holds returns true without
        // processing any event. The limit is checked between rounds, and each round asks Qt for at
        // most 20 ms.
        while (!done()) {
            if (timer.elapsed() > 20000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    void pump_for(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The service gets the window by reference, so window_ must be in place before this call. The
    // curl hook is built from the test's own world.
    void start_service() { service_ = start_account_service(*window_, {veltra::test::make_curl_hook(*world_), {}}); }
    bool idle() { return !window_->get_auth_busy(); }

    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<window::MainWindow> window_;
};

TEST_F(AccountWindow, StartsOnTheSignInScreenAndSignsIn) {
    api_->add_account(kWindowEmail, "Window_1", kWindowPassword);
    EXPECT_EQ(window_->get_auth_page(), kScreenCheck);
    EXPECT_TRUE(window_->get_auth_busy());
    start_service();
    // The window is busy from its creation, so this wait cannot end before the started service has
    // cleared the flag.
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(window_->get_auth_page(), kScreenLogin);
    EXPECT_EQ(window_->get_auth_notice(), "");

    window_->set_password_input("typed");
    window_->invoke_login_submitted(kWindowEmail, "wrong-password");
    // Busy is set inside the invoke itself, before any event is pumped. The idle() wait below
    // relies on this: otherwise it would succeed at once and the checks would read the old state.
    EXPECT_TRUE(window_->get_auth_busy());
    EXPECT_EQ(window_->get_password_input(), "");
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(window_->get_auth_page(), kScreenLogin);
    EXPECT_EQ(window_->get_auth_field_errors().password, "Неверный email или пароль.");
    EXPECT_EQ(window_->get_auth_error(), "");

    window_->invoke_login_submitted(kWindowEmail, kWindowPassword);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(window_->get_auth_page(), kScreenSignedIn);
    EXPECT_TRUE(window_->get_auth_field_errors().empty());

    // Moves off page 0, so that the last check shows that signing out brings the window back to
    // it.
    window_->set_current_page(2);
    submit_account_request(service_, *window_, AccountRequest::Logout{});
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(window_->get_auth_page(), kScreenLogin);
    EXPECT_EQ(window_->get_auth_notice(), "Вы вышли из аккаунта.");
    EXPECT_EQ(window_->get_current_page(), 0);
}

TEST_F(AccountWindow, OnlyTheLatestRequestsAnswerIsApplied) {
    api_->add_account(kWindowEmail, "Window_1", kWindowPassword);
    start_service();
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    window_->invoke_login_submitted(kWindowEmail, "wrong-password");
    // Sent with no pumping in between, so the window has not yet handled an answer to the first
    // request when the second replaces it.
    window_->invoke_login_submitted(kWindowEmail, kWindowPassword);
    ASSERT_TRUE(pump_until([&] { return window_->get_auth_page() == kScreenSignedIn; }));
    EXPECT_FALSE(window_->get_auth_busy());
    EXPECT_EQ(window_->get_auth_field_errors().password, "");  // the first answer was dropped
}

TEST_F(AccountWindow, ScreenSwitchWhileBusyIsIgnoredAndMakesLaterAnswersStale) {
    start_service();
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    window_->invoke_register_submitted("New_One", kWindowEmail, kWindowPassword);
    window_->invoke_auth_page_requested(kScreenRecovery);  // busy: ignored
    EXPECT_EQ(window_->get_auth_page(), kScreenLogin);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(window_->get_auth_page(), kScreenEmailCode);
    EXPECT_EQ(window_->get_code_resend_seconds(), 60);

    window_->invoke_resend_code_clicked();
    window_->set_auth_busy(false);  // as if the answer were late
    window_->invoke_auth_page_requested(kScreenRecovery);
    EXPECT_EQ(window_->get_auth_page(), kScreenRecovery);
    // The count shows that the request was made, not that its answer has reached the window. A
    // dropped answer changes nothing that could be waited for, hence the fixed time below.
    ASSERT_TRUE(pump_until([&] { return calls("/v1/email/resend") == 1; }));
    pump_for(300);  // the resend's failure arrives and is dropped
    EXPECT_EQ(window_->get_auth_page(), kScreenRecovery);
    EXPECT_EQ(window_->get_auth_error(), "");
}

TEST_F(AccountWindow, FieldCheckCallback) {
    start_service();
    // The check returns its result directly, so nothing is pumped. All inputs are empty, yet the
    // code field gets no message on the registration screen.
    auto fields = window_->invoke_check_auth_fields(kScreenRegister, "", "", "", "", "");
    EXPECT_EQ(fields.nickname, "Введите никнейм: от 3 до 16 символов.");
    EXPECT_EQ(fields.email, "Введите email.");
    EXPECT_EQ(fields.password, "Введите пароль.");
    EXPECT_EQ(fields.confirm, "Повторите пароль.");
    EXPECT_EQ(fields.code, "");
}

TEST_F(AccountWindow, DisabledForAddressesOtherThanHttpsDomainNames) {
    for (const char* address : {"http://127.0.0.1:8080/", "https://localhost/", "https://127.0.0.1/", "ftp://x/"}) {
        // A fresh window for each address keeps the flags and messages of the previous round from
        // satisfying the checks.
        window_ = std::make_unique<window::MainWindow>();
        ::setenv("VELTRA_AUTH_URL", address, 1);
        start_service();
        // No events are pumped after the start, so the window must already be in its disabled
        // state when start_service() returns.
        EXPECT_FALSE(window_->get_accounts_enabled()) << address;
        EXPECT_FALSE(window_->get_auth_busy()) << address;
        EXPECT_EQ(window_->get_auth_page(), kScreenSignedIn) << address;
        submit_account_request(service_, *window_, AccountRequest::CheckSession{});
        EXPECT_EQ(window_->get_auth_error(), "Система аккаунтов недоступна.") << address;
        EXPECT_FALSE(window_->get_auth_busy()) << address;
        auto game = request_game_authorisation(service_, GameAuthRequest{GameAuthRequest::FetchIdentity{}});
        ASSERT_FALSE(game);
        EXPECT_EQ(game.error(), local_error("Служба сессии Veltra недоступна.")) << address;
    }
    // Counted over all four addresses: neither the starts nor the requests after them reached the
    // world's server.
    EXPECT_EQ(world_->server().request_count(), 0u);
}

}  // namespace
}  // namespace veltra::auth_ui::test
