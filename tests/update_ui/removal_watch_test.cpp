/*
 * Checks where the removal-request file lies relative to the launcher's executable, and that a
 * tick asks the window to quit only while the file exists, is locked and no operation runs.
 */
#include "update_ui/removal_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"
#include "update_ui/removal_request.h"

namespace veltra::update_ui {
namespace {

TEST(RemovalRequest, LivesBesideTheExecutable) {
    EXPECT_EQ(removal_request_path("/opt/games/veltra-launcher"),
              std::filesystem::path("/opt/games/.veltra-launcher-updates/removal.request"));
}

TEST(RemovalRequest, AHeldRequestEndsAnIdleLauncher) {
    test::TempDir dir;
    const auto request = dir / "removal.request";
    window::MainWindow window;
    int quits = 0;
    window.on_quit_requested([&] { ++quits; });

    removal_request_tick(request, &window);  // no file
    std::ofstream(request) << "";
    removal_request_tick(request, &window);  // not held
    EXPECT_EQ(quits, 0);

    // A flock lock belongs to the open file description, so this one conflicts with any separate
    // open of the file, even within this process.
    const int holder = ::open(request.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    window.set_operation_running(true);
    removal_request_tick(request, &window);  // busy
    EXPECT_EQ(quits, 0);
    window.set_operation_running(false);
    removal_request_tick(request, &window);
    EXPECT_EQ(quits, 1);
    ::close(holder);
}

}  // namespace
}  // namespace veltra::update_ui
