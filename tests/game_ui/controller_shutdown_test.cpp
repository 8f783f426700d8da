// Quitting the launcher while an install downloads: the controller stops within seconds,
// leaves no thread behind and keeps what was downloaded for the next install.

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>

#include "client_world.h"
#include "game/files/layout.h"
#include "game_ui/controller_window.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::game_ui {
namespace shutdown_test {

namespace client_state = game::client_state;
namespace fs = std::filesystem;
using game::shared_assets_dir;

// Linux lists one entry per live thread of the process here, so threads of Qt and of the local
// world count too; comparisons need a baseline, not a fixed number.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Runs the Qt event loop while waiting, because calls queued for the window are delivered only
// there. The condition is evaluated once more at the end, so one met by the last batch of events
// still succeeds.
template <class Done>
bool wait_until(Done done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Slowing one asset leaves its partial file on disk long enough to quit in the middle of the
// download. After that the test checks the time to stop, the thread count and the surviving
// partial file.
TEST(ControllerShutdown, QuitDuringAnInstallKeepsTheDownloadedParts) {
    int argc = 1;
    char name[] = "game_ui_tests";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
    ASSERT_TRUE(veltra::test::use_own_display());
    // Qt permits a single application object per process, so one left by an earlier test is
    // reused.
    if (QCoreApplication::instance() == nullptr) app = std::make_unique<QGuiApplication>(argc, argv);
    veltra::test::WorldOptions options;
    options.game_asset_objects = 40;
    veltra::test::World world(std::move(options));
    ASSERT_TRUE(world.ok());
    game::testing::publish_pinned_neoforge(world);
    const std::string hash = game::testing::some_asset_hash(world);
    // The address and the partial file's folder both use the first two characters of the hash, so
    // the fault hits the same object whose file is awaited below.
    world.server().set_fault("resources.download.minecraft.net", "/" + hash.substr(0, 2) + "/" + hash,
                             devserver::Fault::slow(64));
    veltra::test::TempDir dir;
    veltra::test::use_data_folders(dir / "home");
    const fs::path root = dir / "game";
    ::setenv("VELTRA_GAME_ROOT", root.c_str(), 1);
    const fs::path part = shared_assets_dir(root) / "objects" / hash.substr(0, 2) / ("." + hash + ".part");

    window::MainWindow window;
    ControllerOptions controller_options;
    controller_options.hook = veltra::test::make_curl_hook(world);
    auto started = start_game_controller(window, auth::AccountService::disabled(), controller_options);
    ASSERT_TRUE(started) << started.error();
    auto handle = std::move(*started);
    ASSERT_TRUE(wait_until([&] { return !window.get_operation_running(); }, 60'000));
    EXPECT_EQ(window.get_primary_state(), client_state::kNotInstalled);
    EXPECT_EQ(window.get_status_text(), "Клиент не установлен");
    // Idle now: shutdown must end at least the controller thread (its pool starts threads only
    // for work, and they end with it).
    const std::size_t threads_without_controller = thread_count() - 1;

    // A first install asks for the folder, then downloads into it.
    window.invoke_primary_action_clicked();
    ASSERT_TRUE(window.get_install_folder_visible());
    EXPECT_EQ(window.get_install_folder_path().toStdString(), root.string());
    window.invoke_install_folder_confirmed();
    EXPECT_EQ(window.get_primary_state(), client_state::kRunning);
    // The partial file appearing proves that the install has reached the slowed asset, so the stop
    // below interrupts a running download.
    ASSERT_TRUE(wait_until([&] { return fs::exists(part); }, 120'000));

    const auto stopping = std::chrono::steady_clock::now();
    stop_game_controller(handle);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    // The count gets up to two seconds to settle, as the kernel may still list a thread briefly
    // after it has ended.
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_without_controller; }, 2'000))
        << thread_count() << " threads, " << threads_without_controller << " expected";
    EXPECT_TRUE(fs::exists(part));
    handle.reset();
    ::unsetenv("VELTRA_GAME_ROOT");
}

}  // namespace shutdown_test
}  // namespace veltra::game_ui
