// The profile view's handlers and window writes against the real MainWindow.

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "auth_ui/account_window.h"
#include "auth/form_rules.h"
#include "profile_ui/profile_view.h"
#include "testing/isolation.h"
#include "window/main_window.h"

namespace veltra::profile_ui {
namespace {

using window::MainWindow;
using Outcome = profile::ProfileOutcome;

// The account most of these tests start from. The id is a parameter so that a test can build a
// second account that differs in nothing else; the view tells accounts apart by it. The creation
// time 86400 is the first second of 2 January 1970.
auth::User user(std::string id = "u1") {
    auth::User u;
    u.id = std::move(id);
    u.nickname = "Skinner";
    u.email = "skin@veltra.example";
    u.provider = "password";
    u.game_uuid = "00000000-0000-4000-8000-000000000001";
    u.created_at = 86400;
    u.email_verified = true;
    u.has_password = true;
    return u;
}

// Runs the real profile handlers on a real window over a disabled account service, with a file
// picker the test controls. Each test starts after a view reset, signed in and not busy, because
// requests made in another state are refused.
class ProfileViewTest : public ::testing::Test {
protected:
    ProfileViewTest() {
        // Reads picked_ at the moment of the click, so a test can change the answer between two
        // clicks. Filter and title are joined with "|" so that one comparison covers both.
        hooks_ = profile_hooks([this](const QString& filter, const QString& title) {
            picker_calls_.push_back(filter + "|" + title);
            return picked_;
        });
        hooks_.register_callbacks(window_, service_);
        // Records the requested page without switching to it, so the window stays on the signed-in
        // page after a request.
        window_.on_auth_page_requested([this](int page) { requested_page_ = page; });
        reset_profile_view(window_);
        window_.set_auth_page(auth::kScreenSignedIn);
        window_.set_auth_busy(false);
    }

    // Declared first and therefore destroyed last: the service and the hooks are gone before the
    // window is.
    MainWindow window_;
    auth::AccountService service_ = auth::AccountService::disabled();
    auth_ui::ProfileHooks hooks_;
    // Has three kinds of answer: a path, an empty optional for a cancelled dialog, and an error
    // text. The default is the cancelled dialog.
    Result<std::optional<std::filesystem::path>, std::string> picked_ = std::optional<std::filesystem::path>{};
    std::vector<QString> picker_calls_;
    int requested_page_ = -1;
};

// Fills the view and changes the dialog, the change flag, the zoom and the error flag first, so
// that the expected values below can come from the reset and not from a fresh window.
TEST_F(ProfileViewTest, ResetShowsTheStandardSkinAndEmptyAccount) {
    show_user_profile(window_, user());
    window_.set_profile_dialog(2);
    window_.set_profile_has_changes(true);
    window_.set_skin_view_zoom(120.0f);
    window_.set_profile_status_error(true);
    reset_profile_view(window_);
    EXPECT_EQ(window_.get_profile_text_c(), QString());
    EXPECT_EQ(window_.get_profile_text_a(), QString());
    EXPECT_EQ(window_.get_profile_text_b(), QStringLiteral("Недоступна"));
    EXPECT_EQ(window_.get_profile_nickname_draft(), QString());
    EXPECT_EQ(window_.get_profile_nickname(), QStringLiteral("Skinner"));  // cleared by the sign-out
    EXPECT_EQ(window_.get_profile_dialog(), 0);
    EXPECT_FALSE(window_.get_profile_has_changes());
    EXPECT_FALSE(window_.get_profile_status_error());
    EXPECT_EQ(window_.get_skin_view_zoom(), 0.0f);
    EXPECT_EQ(window_.get_skin_model_name(), QStringLiteral("classic"));
    EXPECT_EQ(window_.get_skin_texture_image().size(), QSize(64, 64));
    EXPECT_EQ(window_.get_skin_image_c().size(), QSize(24, 40));
    EXPECT_EQ(window_.get_skin_face_image().size(), QSize(8, 8));
    EXPECT_FALSE(window_.get_skin_preview_active());
    EXPECT_FALSE(window_.get_profile_flag_c());
}

// Checks how optional account data reaches the window. The email state is 0 when verification is
// unknown, 1 when verified and 2 when not. Changing the password needs both a known password and
// an email: the row with an empty email has a password and still gives false.
TEST_F(ProfileViewTest, AccountFields) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> created_at;
        std::optional<bool> verified;
        std::string email;
        std::optional<bool> has_password;
        QString date;
        int email_state;
        bool can_change_password;
    };
    // The dates sit on the edges of the accepted range. Zero and negative times count as no date,
    // 86399 is still day one and 86400 is day two, in UTC. 253402300799 is the last second of year
    // 9999, and one second more is shown as unavailable.
    const Case cases[] = {
        {"no date", std::nullopt, std::nullopt, "a@b.c", true, "Недоступна", 0, true},
        {"date 0", 0, true, "a@b.c", true, "Недоступна", 1, true},
        {"negative date", -5, false, "a@b.c", false, "Недоступна", 2, false},
        {"last second of the first day", 86399, true, "", true, "01.01.1970", 1, false},
        {"second day", 86400, true, "a@b.c", std::nullopt, "02.01.1970", 1, false},
        {"last day of year 9999", 253402300799, true, "a@b.c", true, "31.12.9999", 1, true},
        {"far future", 253402300800, true, "a@b.c", true, "Недоступна", 1, true},
    };
    for (const Case& c : cases) {
        auth::User u = user();
        u.created_at = c.created_at;
        u.email_verified = c.verified;
        u.email = c.email;
        u.has_password = c.has_password;
        show_user_profile(window_, u);
        EXPECT_EQ(window_.get_profile_text_b(), c.date) << c.name;
        EXPECT_EQ(window_.get_profile_int_a(), c.email_state) << c.name;
        EXPECT_EQ(window_.get_profile_flag_b(), c.can_change_password) << c.name;
    }
    // The rows never touch these three fields, so they still hold what user() supplied.
    EXPECT_EQ(window_.get_profile_text_c(), QStringLiteral("u1"));
    EXPECT_EQ(window_.get_profile_text_a(), QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(window_.get_account_text_a(), QStringLiteral("password"));
}

// The draft is kept when two things hold: the change flag is set and the account id is the same.
// The displayed nickname follows the account in either case.
TEST_F(ProfileViewTest, NicknameEditSurvivesAReloadOfTheSameAccountOnly) {
    show_user_profile(window_, user());
    window_.set_profile_has_changes(true);
    window_.set_profile_nickname_draft(QStringLiteral("Editing"));
    auth::User renamed = user();
    renamed.nickname = "Renamed";
    show_user_profile(window_, renamed);
    EXPECT_EQ(window_.get_profile_nickname_draft(), QStringLiteral("Editing"));
    EXPECT_EQ(window_.get_profile_nickname(), QStringLiteral("Renamed"));

    window_.set_profile_dialog(1);
    // A different id drops the edit, although the change flag is still set, and closes the open
    // dialog, so one account's draft can't be saved to another.
    show_user_profile(window_, user("u2"));
    EXPECT_EQ(window_.get_profile_nickname_draft(), QStringLiteral("Skinner"));
    EXPECT_EQ(window_.get_profile_dialog(), 0);
    EXPECT_FALSE(window_.get_profile_has_changes());
}

TEST_F(ProfileViewTest, OutcomesWriteTheStatusLine) {
    apply_profile_outcome(window_, Outcome{Outcome::Failed{"Плохо."}});
    EXPECT_TRUE(window_.get_profile_status_error());
    EXPECT_EQ(window_.get_profile_status_text(), QStringLiteral("Плохо."));

    show_user_profile(window_, user());
    window_.set_profile_dialog(1);
    // With this flag set, a plain reload of the same id would keep the old draft "Skinner". The
    // outcome therefore has to drop the edit for "New_Name" to appear below.
    window_.set_profile_has_changes(true);
    auth::User renamed = user();
    renamed.nickname = "New_Name";
    apply_profile_outcome(window_, Outcome{Outcome::NicknameChanged{renamed}});
    EXPECT_FALSE(window_.get_profile_status_error());
    EXPECT_EQ(window_.get_profile_status_text(), QStringLiteral("Никнейм изменён. Постоянный Veltra ID сохранён."));
    EXPECT_EQ(window_.get_profile_dialog(), 0);
    EXPECT_FALSE(window_.get_profile_has_changes());
    EXPECT_EQ(window_.get_profile_nickname_draft(), QStringLiteral("New_Name"));
}

TEST_F(ProfileViewTest, RequestsAreRefusedWhileSignedOutOrBusy) {
    // Each pair breaks one condition: page 1 is not signed in, and page 8 is signed in but busy.
    // Either one is enough to refuse the request.
    for (auto [page, busy] : {std::pair{1, false}, {8, true}}) {
        window_.set_auth_page(page);
        window_.set_auth_busy(busy);
        window_.set_profile_status_text(QStringLiteral("before"));
        window_.invoke_skin_save_clicked();
        EXPECT_EQ(window_.get_profile_status_text(), QStringLiteral("before"));
        EXPECT_FALSE(window_.get_profile_busy());
    }
    window_.set_auth_page(8);
    window_.set_auth_busy(false);
    // With both conditions met a request is accepted. Busy and the waiting text are set before the
    // call returns, so they can be checked without running the event loop.
    window_.invoke_profile_refresh_requested();
    EXPECT_TRUE(window_.get_profile_busy());
    EXPECT_EQ(window_.get_profile_status_text(), QStringLiteral("Подождите…"));
}

TEST_F(ProfileViewTest, FilePicker) {
    window_.set_profile_status_text(QStringLiteral("before"));
    window_.invoke_choose_skin_clicked();
    ASSERT_EQ(picker_calls_.size(), 1u);
    EXPECT_EQ(picker_calls_[0], QStringLiteral("Minecraft PNG (*.png)|Выберите PNG-скин 64×64 или 64×32"));
    EXPECT_EQ(window_.get_profile_status_text(), QStringLiteral("before"));  // cancelled: nothing changes
    // Unlike a cancelled dialog, a picker error reaches the status line, with its text unchanged.
    picked_ = fail(std::string("Не удалось открыть окно выбора файла. Повторите попытку."));
    window_.invoke_choose_skin_clicked();
    EXPECT_TRUE(window_.get_profile_status_error());
    EXPECT_EQ(window_.get_profile_status_text(), QStringLiteral("Не удалось открыть окно выбора файла. Повторите попытку."));
}

// The password is not changed on the profile page: the click closes the dialog, copies the
// account's email into the recovery form and requests page 4.
TEST_F(ProfileViewTest, PasswordChangeGoesToRecoveryWithTheEmail) {
    show_user_profile(window_, user());
    window_.set_profile_dialog(3);
    window_.invoke_change_password_clicked();
    EXPECT_EQ(window_.get_profile_dialog(), 0);
    EXPECT_EQ(requested_page_, 4);
    EXPECT_EQ(window_.get_recovery_email_input(), QStringLiteral("skin@veltra.example"));
    EXPECT_EQ(window_.get_auth_notice(),
              QStringLiteral("Изменение пароля подтверждается кодом из письма. После смены все сессии будут завершены."));
}

TEST_F(ProfileViewTest, SignOutEmptiesBothNicknames) {
    show_user_profile(window_, user());
    // Goes through the account event rather than reset_profile_view, which leaves the displayed
    // nickname in place.
    auth_ui::apply_account_event(window_, auth::AccountEvent{auth::AccountEvent::SignedOut{""}}, hooks_);
    EXPECT_EQ(window_.get_profile_nickname(), QString());
    EXPECT_EQ(window_.get_profile_nickname_draft(), QString());
    EXPECT_EQ(window_.get_profile_text_c(), QString());
}

}  // namespace
}  // namespace veltra::profile_ui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must come before QGuiApplication, which connects to the display in its constructor. The
    // fixtures create windows, so the application object in turn has to exist before the tests
    // run.
    if (!veltra::test::use_own_display()) return 1;
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
