// The window side of the self-update against the world's repository: the start-up check
// offers the release, acceptance downloads it with progress into a staged transaction, the
// hand-over waits while the launcher is busy, and a failed start shows the retry state.

#include "update_ui/launcher_update.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "devserver/update_service.h"
#include "handler_fixture.h"
#include "testing/files.h"
#include "testing/world.h"

namespace veltra::app {
namespace {

namespace fs = std::filesystem;

/// The smallest file the executable check accepts as release `version`: an x86-64 ELF
/// header and the release marker.
std::string fake_release(const std::string& version) {
    std::string bytes(64, '\0');
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = 2;
    bytes[5] = 1;
    bytes[16] = 2;
    bytes[18] = 62;
    return bytes + "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/" + version + "/release/" + std::string(5000, 'p');
}

class LauncherUpdateTest : public test_support::HandlerTest<> {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        veltra::test::WorldOptions options;
        options.install_services = false;
        auto service = std::make_unique<devserver::UpdateService>();
        service_ = service.get();
        options.services.push_back(std::move(service));
        world_ = std::make_unique<veltra::test::World>(std::move(options));
        ASSERT_TRUE(world_->ok());
        auto repository = service_->default_options();
        repository.targets = {{"launcher-linux-x64", fake_release("0.2.0"), devserver::launcher_release_json("0.2.0"),
                               std::nullopt}};
        service_->publish(repository);

        std::ofstream(install_ / "veltra-launcher") << "not a program";
        layout_ = update::layout_from_dir(install_.path()).value();
        ::setenv("VELTRA_GAME_ROOT", (install_ / "game").c_str(), 1);
        update::NetworkSettings network;
        network.hook = veltra::test::make_curl_hook(*world_);
        LauncherUpdateLimits limits;
        limits.check_delay = std::chrono::milliseconds(0);
        update_ = std::make_unique<LauncherUpdate>(&window_, devserver::UpdateService::repository_url(), layout_,
                                                   network, limits);
        update_->start();
    }
    void TearDown() override {
        update_.reset();
        ::unsetenv("VELTRA_GAME_ROOT");
        HandlerTest::TearDown();
    }

    std::unique_ptr<veltra::test::World> world_;
    devserver::UpdateService* service_ = nullptr;
    veltra::test::TempDir install_;
    update::InstallLayout layout_;
    std::unique_ptr<LauncherUpdate> update_;
};

TEST_F(LauncherUpdateTest, OffersDownloadsWaitsAndShowsAFailedStart) {
    wait_until([&] { return window_.get_update_state() == 1; }, 20'000);
    ASSERT_EQ(window_.get_update_state(), 1);
    EXPECT_EQ(window_.get_update_version(), QStringLiteral("0.2.0"));
    EXPECT_EQ(window_.get_update_notes(),
              QStringLiteral("Исправлены ошибки запуска.\nНовое окно обновления лаунчера."));

    window_.set_auth_busy(true);
    window_.invoke_install_update_clicked();
    EXPECT_EQ(window_.get_update_state(), 2);
    EXPECT_EQ(window_.get_update_status_text(), QStringLiteral("Скачивание обновления…"));
    wait_until([&] { return window_.get_update_state() == 3; }, 20'000);
    ASSERT_EQ(window_.get_update_state(), 3);
    EXPECT_FLOAT_EQ(window_.get_update_progress(), 1.0f);
    EXPECT_EQ(window_.get_update_status_text(), QStringLiteral("Обновление готово. Ожидаю завершения текущей операции."));
    int staged_folders = 0;
    for (const auto& entry : fs::directory_iterator(layout_.updates_dir)) {
        if (fs::exists(entry.path() / "payload.exe") && fs::exists(entry.path() / "metadata/timestamp.json")) ++staged_folders;
    }
    EXPECT_EQ(staged_folders, 1);

    // Nothing to wait for: the hand-over starts; this install's "executable" cannot run.
    ::testing::internal::CaptureStderr();
    window_.set_auth_busy(false);
    wait_until([&] { return window_.get_update_state() == 5; }, 5'000);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Launcher handoff: "), std::string::npos) << logged;
    ASSERT_EQ(window_.get_update_state(), 5);
    EXPECT_EQ(window_.get_update_status_text(), QStringLiteral("Не удалось запустить установку. Повторите попытку."));
    EXPECT_TRUE(window_.get_update_can_retry());

    window_.invoke_update_later_clicked();
    EXPECT_EQ(window_.get_update_state(), 0);
}

TEST_F(LauncherUpdateTest, AnUpdaterThatArmsAfterTheLimitFailsTheInstallation) {
    // The installed "launcher" is a script: as the updater copy it notes its process id and
    // arms itself only when the test lets it, then stays.
    std::ofstream(install_ / "veltra-launcher", std::ios::trunc)
        << "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "echo $$ > \"$dir/updater.pid\"\n"
           "while [ ! -e \"$dir/arm\" ]; do sleep 0.02; done\n"
           ": > \"$dir/armed\"\n"
           "exec sleep 60\n";
    update_.reset();
    window_.set_update_state(0);
    update::NetworkSettings network;
    network.hook = veltra::test::make_curl_hook(*world_);
    LauncherUpdateLimits limits;
    limits.check_delay = std::chrono::milliseconds(0);
    limits.armed_limit = std::chrono::milliseconds(300);
    update_ = std::make_unique<LauncherUpdate>(&window_, devserver::UpdateService::repository_url(), layout_, network,
                                               limits);
    update_->start();
    bool quit = false;
    window_.on_quit_requested([&] { quit = true; });
    window_.set_auth_busy(false);  // nothing holds the hand-over back

    wait_until([&] { return window_.get_update_state() == 1; }, 20'000);
    ASSERT_EQ(window_.get_update_state(), 1);
    window_.invoke_install_update_clicked();
    wait_until([&] { return window_.get_update_state() >= 4; }, 20'000);
    ASSERT_EQ(window_.get_update_state(), 4) << window_.get_update_status_text().toStdString();

    // No tick runs from here on until the test calls one.
    fs::path job;
    for (const auto& entry : fs::directory_iterator(layout_.updates_dir)) {
        if (fs::exists(entry.path() / "updater.exe")) job = entry.path();
    }
    ASSERT_FALSE(job.empty());
    const auto wait_for_file = [](const fs::path& path) {
        for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists(path);
    };
    ASSERT_TRUE(wait_for_file(job / "updater.pid"));
    const pid_t updater = std::stoi(veltra::test::read_file(job / "updater.pid"));
    std::this_thread::sleep_for(limits.armed_limit);  // the updater's time is up
    std::ofstream(job / "arm") << "";
    ASSERT_TRUE(wait_for_file(job / "armed"));

    update_->apply_update_messages();
    EXPECT_EQ(window_.get_update_state(), 5);
    EXPECT_EQ(window_.get_update_status_text(), QStringLiteral("Установка не подтвердилась. Повторите попытку."));
    EXPECT_FALSE(quit);
    EXPECT_NE(::kill(updater, 0), 0);  // ended and reaped
}

TEST_F(LauncherUpdateTest, AReleaseReplacedBeforeTheDownloadIsOfferedAgain) {
    wait_until([&] { return window_.get_update_state() == 1; }, 20'000);
    ASSERT_EQ(window_.get_update_state(), 1);
    auto newer = service_->default_options();
    ++newer.timestamp_version;
    ++newer.snapshot_version;
    ++newer.targets_version;
    newer.targets = {{"launcher-linux-x64", fake_release("0.2.1"), devserver::launcher_release_json("0.2.1"),
                      std::nullopt}};
    service_->publish(newer);
    window_.invoke_install_update_clicked();
    wait_until([&] { return window_.get_update_version() == QStringLiteral("0.2.1"); }, 20'000);
    EXPECT_EQ(window_.get_update_state(), 1);
    EXPECT_EQ(window_.get_update_version(), QStringLiteral("0.2.1"));
}

}  // namespace
}  // namespace veltra::app
