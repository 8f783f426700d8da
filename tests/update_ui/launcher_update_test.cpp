// The window side of the self-update against the world's repository: the start-up check
// offers the release, acceptance downloads it with progress into a staged transaction, the
// hand-over waits while the launcher is busy, a failed start shows the retry state, and the
// launcher quits only for an updater that armed in time and still runs.

#include "update_ui/launcher_update.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "devserver/update_service.h"
#include "handler_fixture.h"
#include "testing/files.h"
#include "testing/poll.h"
#include "testing/world.h"

namespace veltra::update_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

class LauncherUpdateTest : public app::test_support::HandlerTest<> {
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
        ASSERT_FALSE(update_->start());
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

// How the hand-over to a started updater ends.
struct HandOver {
    const char* name;
    std::chrono::milliseconds armed_limit;
    bool arms_late;   ///< the updater arms only after its time is up
    bool ends_armed;  ///< the updater ends right after arming
    bool quits;       ///< the launcher quits; otherwise the installation fails
};

void PrintTo(const HandOver& hand_over, std::ostream* out) {
    *out << hand_over.name;
}

class UpdaterHandOver : public LauncherUpdateTest,
                        public ::testing::WithParamInterface<HandOver> {};

/// Ends the updater with the test when it is still this program's child (running, or ended
/// and not reaped): the window leaves one it handed over to running.
struct EndsWithTheTest {
    pid_t pid;
    ~EndsWithTheTest() {
        siginfo_t state{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WNOHANG | WNOWAIT) != 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The launcher quits only for an updater that armed in time and still runs: one that armed
// too late or ended after arming fails the installation, and the launcher runs on.
TEST_P(UpdaterHandOver, TheLauncherQuitsOnlyForARunningUpdaterArmedInTime) {
    const HandOver& c = GetParam();
    // The installed "launcher" is a script: as the updater copy it notes its process id and
    // arms itself only when the test lets it, then ends when told to or stays.
    std::ofstream(install_ / "veltra-launcher", std::ios::trunc)
        << "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "echo $$ > \"$dir/updater.pid\"\n"
           "while [ ! -e \"$dir/arm\" ]; do sleep 0.02; done\n"
           ": > \"$dir/armed\"\n"
           "[ -e \"$dir/end\" ] && exit 0\n"
           "exec sleep 60\n";
    update_.reset();
    window_.set_update_state(0);
    update::NetworkSettings network;
    network.hook = veltra::test::make_curl_hook(*world_);
    LauncherUpdateLimits limits;
    limits.check_delay = std::chrono::milliseconds(0);
    limits.armed_limit = c.armed_limit;
    update_ = std::make_unique<LauncherUpdate>(&window_, devserver::UpdateService::repository_url(),
                                               layout_, network, limits);
    ASSERT_FALSE(update_->start());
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
    ASSERT_TRUE(veltra::test::poll_until([&] { return fs::exists(job / "updater.pid"); }, 10s))
        << "the updater never started";
    const pid_t updater = std::stoi(veltra::test::read_file(job / "updater.pid"));
    const EndsWithTheTest ends_with_the_test{updater};
    if (c.arms_late) std::this_thread::sleep_for(c.armed_limit);  // the updater's time is up
    if (c.ends_armed) std::ofstream(job / "end") << "";
    std::ofstream(job / "arm") << "";
    ASSERT_TRUE(veltra::test::poll_until([&] { return fs::exists(job / "armed"); }, 10s))
        << "the updater never armed";
    if (c.ends_armed) {
        // Ended, and left unreaped for the tick to find.
        siginfo_t ended{};
        ASSERT_TRUE(veltra::test::poll_until(
            [&] {
                return ::waitid(P_PID, static_cast<id_t>(updater), &ended,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       ended.si_pid == updater;
            },
            10s))
            << "the updater did not end after arming";
    }

    update_->apply_update_messages();
    if (c.quits) {
        EXPECT_TRUE(quit);
        EXPECT_EQ(window_.get_update_state(), 4);
        EXPECT_EQ(window_.get_update_status_text(),
                  QStringLiteral("Устанавливаю обновление и перезапускаю лаунчер…"));
        EXPECT_EQ(::kill(updater, 0), 0);  // left running: the installation is its now
    } else {
        EXPECT_FALSE(quit);
        EXPECT_EQ(window_.get_update_state(), 5);
        EXPECT_EQ(window_.get_update_status_text(),
                  QStringLiteral("Установка не подтвердилась. Повторите попытку."));
        EXPECT_NE(::kill(updater, 0), 0);  // ended and reaped
    }
}

INSTANTIATE_TEST_SUITE_P(
    LauncherUpdateTest, UpdaterHandOver,
    ::testing::Values(HandOver{"ArmedInTime", 30s, false, false, true},
                      HandOver{"ArmedAfterTheLimit", 300ms, true, false, false},
                      HandOver{"ArmedThenEnded", 30s, false, true, false}),
    [](const ::testing::TestParamInfo<HandOver>& info) { return std::string(info.param.name); });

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
}  // namespace veltra::update_ui
