// When the system refuses a thread, no exception ends the launcher: each caller answers on its
// own road, and a thread of the start-up is the start-up's error (the launcher then ends with
// "Error: " and status 1). The refusal comes through the thread-start door's process-wide
// setting.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "app/background_image.h"
#include "app/links.h"
#include "app/settings_saver.h"
#include "auth/account_service.h"
#include "game/controller/operation_flow.h"
#include "game/download/download_client.h"
#include "game/pack/pack_source.h"
#include "game_ui/controller_setup.h"
#include "game_ui/controller_window.h"
#include "handler_fixture.h"
#include "platform/thread_start.h"
#include "testing/temp_dir.h"
#include "update_ui/launcher_update.h"

namespace veltra::app {
namespace {

std::error_code no_more_threads() { return std::make_error_code(std::errc::resource_unavailable_try_again); }

/// Refuses every thread start while it lives.
struct RefusedThreads {
    RefusedThreads() { platform::set_thread_start_refusal(&no_more_threads); }
    ~RefusedThreads() { platform::set_thread_start_refusal(nullptr); }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
};

class ThreadRefusalTest : public test_support::HandlerTest<> {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        ::setenv("VELTRA_GAME_ROOT", root_.path().c_str(), 1);
        register_link_handlers(window_, workers_);
    }
    void TearDown() override {
        ::unsetenv("VELTRA_GAME_ROOT");
        HandlerTest::TearDown();
    }

    test::TempDir root_;
};

TEST_F(ThreadRefusalTest, EachCallerAnswersOnItsOwnRoad) {
    // In the process locale, which the toolkit has set by now.
    const std::string system_text = no_more_threads().message();
    // Built while threads still start: the controller's pool is the one asked afterwards.
    auto files = game::build_download_client(root_.path());
    ASSERT_TRUE(files) << files.error().message;
    game_ui::ControllerOptions held_boot;
    held_boot.boot_at_start = false;
    auto controller = game_ui::start_controller_with(
        window_,
        [&files](game::OperationContext& context) -> game::GameResult<game::OperationOutcome> {
            auto policy = game::apply_update_policy(*files, context.cancel, std::nullopt, context.pool,
                                                    std::chrono::seconds(30));
            if (!policy) return fail(policy.error());
            return game::OperationOutcome{};
        },
        held_boot);
    ASSERT_TRUE(controller) << controller.error();
    game_ui::ControllerHandle handle = std::move(*controller);

    RefusedThreads refused;

    // The controller thread itself: the launcher cannot start without it.
    window::MainWindow other_window;
    const auto second = game_ui::start_controller_with(
        other_window, [](game::OperationContext&) { return game::GameResult<game::OperationOutcome>(); }, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the game controller thread could not be started: " + system_text);

    // The other threads of the start-up: each says that it was refused, and the start-up
    // ends with that.
    window::MainWindow update_window;
    const update::InstallLayout layout{root_ / "veltra-launcher", root_ / "updates",
                                       root_ / "updates" / "beta"};
    const struct {
        const char* thread;
        std::function<std::error_code()> start;
    } start_up[] = {
        {"background picture",
         [&] {
             auto thread = start_background_image_thread(&window_);
             if (!thread) return thread.error();
             thread->join();
             return std::error_code();
         }},
        {"settings saver",
         [&] { return SettingsSaver(root_ / "settings.json", true, nullptr).start_error(); }},
        {"account worker",
         [] {
             auth::AccountWorkerConfig config;
             config.base_address = "https://accounts.veltra.example/api/";
             return auth::start_account_worker(std::move(config)).start_error();
         }},
        {"update check",
         [&] {
             update_ui::LauncherUpdate update(&update_window, "https://updates.veltra.example/",
                                              layout, {});
             return update.start();
         }},
    };
    for (const auto& c : start_up) {
        EXPECT_EQ(c.start(), no_more_threads()) << c.thread;
    }

    // The pool: the controller shows that it cannot prepare its workers and serves no more.
    game_ui::submit_boot(handle);
    wait_until([&] { return !window_.get_message_text().isEmpty(); }, 30'000);
    EXPECT_EQ(window_.get_message_text().toStdString(), "Не удалось подготовить клиент: " + system_text);
    EXPECT_EQ(window_.get_primary_state(), game::client_state::kFailed);
    EXPECT_FALSE(window_.get_operation_running());
    EXPECT_FALSE(handle->controller->send({game::GameOperation::of(game::OperationKind::Verify), 0, {}}));

    // The pack client: its HTTP engine cannot start its thread.
    const auto source = game::validate_pack_source("https://veltra.example/manifest.json", false);
    ASSERT_TRUE(source);
    const auto client = game::pack_http_client(*source);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, game::GameErrorKind::Network);
    EXPECT_EQ(client.error().message, "Не удалось получить файл по сети: " + system_text);

    // A shell worker: the link is not opened and its notice says so at once.
    window_.social_link_clicked(QStringLiteral("discord"));
    EXPECT_EQ(window_.get_notice_text(), QString::fromUtf8(kLinkFailureNotice));

    game_ui::stop_game_controller(handle);
}

}  // namespace
}  // namespace veltra::app
