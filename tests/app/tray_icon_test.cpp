// The tray icon following its notification-area host: through a host the test moves, and
// once with a real XEmbed tray (Debian's trayer) on a display of the test's own, killed and
// started again.

#include "app/tray_icon.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/isolation.h"

namespace veltra::app {
namespace {

using namespace std::chrono_literals;

// The presence is kept in a bool of the test, not in the host, so it can be set before a host
// exists and carries over from one host to the next. The bool must outlive the host.
class MovedHost final : public TrayHost {
public:
    explicit MovedHost(bool* present) : present_(present) {}
    [[nodiscard]] bool present() const override { return *present_; }
    void watch(std::function<void()> changed) override { changed_ = std::move(changed); }
    // Sets the value before calling back, because the callback may ask present() at once. The
    // callback runs inside this call, not on a later turn of the event loop.
    void set(bool present) {
        *present_ = present;
        // Before watch() there is no callback, and calling an empty std::function throws.
        if (changed_) changed_();
    }

private:
    bool* present_;
    std::function<void()> changed_;
};

// The argument fields stand before app_ because QApplication keeps referring to them while it
// lives. Members are destroyed in reverse order, so window_ goes before the application does.
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: the application connects to its display while it is being
        // constructed.
        ASSERT_TRUE(veltra::test::use_own_display());
        // Qt allows one application object per process, so one that already exists is used as it
        // is.
        if (QApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
    }

    // The restore action counts its calls besides marking the window as shown. The count tells a
    // restore of a visible window from no restore, which the shown flag cannot. The action
    // captures the fixture, so a tray made with it must not outlive the test.
    TrayIcon::Actions actions() {
        TrayIcon::Actions actions;
        actions.restore = [this] {
            ++restores_;
            window_.set_window_shown(true);
        };
        return actions;
    }

    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    window::MainWindow window_;
    int restores_ = 0;
};

TEST_F(TrayIconTest, FollowsTheHostThroughTheWatch) {
    bool present = false;
    // An absent host and a null one are both refused at creation, and the window is not told that
    // a tray exists.
    EXPECT_FALSE(TrayIcon::create(window_, actions(), std::make_unique<MovedHost>(&present)).has_value());
    EXPECT_FALSE(TrayIcon::create(window_, actions(), nullptr).has_value());
    EXPECT_FALSE(window_.get_tray_available());

    // A host that comes back within the grace time: nothing changes for the player.
    present = true;
    auto host = std::make_unique<MovedHost>(&present);
    MovedHost* moved = host.get();
    // The grace time is far longer than the test, so it cannot run out here: if the tray were
    // withdrawn, that would be due to the loss itself.
    auto tray = TrayIcon::create(window_, actions(), std::move(host), std::chrono::minutes(10));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    EXPECT_TRUE(window_.get_tray_available());
    // Hidden is the state in which a lost tray matters, since the player would have no way back to
    // the window.
    window_.set_window_shown(false);
    moved->set(false);
    // Gives queued work its turn, so that the unchanged state below is not merely a change still
    // waiting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_.get_tray_available());
    moved->set(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_.get_tray_available());
    EXPECT_EQ(restores_, 0);
    // Ends the first icon before a second one is made for the same window. The host was handed
    // over to it, so moved is not used again until it points to the next host.
    tray->reset();

    // Gone for longer: the window hidden in the tray comes back and the tray is no longer
    // offered; a host that returns is used again.
    host = std::make_unique<MovedHost>(&present);
    moved = host.get();
    tray = TrayIcon::create(window_, actions(), std::move(host), 20ms);
    ASSERT_TRUE(tray.has_value()) << tray.error();
    window_.set_window_shown(false);
    moved->set(false);
    // The wait runs the event loop, without which the 20 ms timer could not fire. The 10 seconds
    // are just an upper bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_.get_tray_available(); }, 10000));
    EXPECT_EQ(restores_, 1);
    EXPECT_TRUE(window_.get_window_shown());
    moved->set(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_.get_tray_available(); }, 10000));

    // A window on screen is restored as well when the host goes (it may be minimised).
    moved->set(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_.get_tray_available(); }, 10000));
    EXPECT_EQ(restores_, 2);
}

// "Настройки" opens the settings page when signed in and the overlay otherwise, then brings
// the window back; nothing else.
TEST_F(TrayIconTest, SettingsCommandOpensTheSettingsAndRestores) {
    bool present = true;
    auto tray = TrayIcon::create(window_, actions(), std::make_unique<MovedHost>(&present));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    std::vector<int> pages;
    window_.on_page_selected([&](int page) { pages.push_back(page); });
    int focus_resets = 0;
    QObject::connect(&window_, &window::MainWindow::focus_reset_requested, &window_, [&] { ++focus_resets; });

    // Page 1 is a state without sign-in; 8, set further down, is the signed-in one.
    window_.set_auth_page(1);
    window_.set_window_shown(false);
    (*tray)->run_command(TrayCommand::Settings);
    EXPECT_TRUE(window_.get_settings_overlay_open());
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(restores_, 1);

    // Closed by hand, so that the check after the second command shows that the command did not
    // open it again.
    window_.set_settings_overlay_open(false);
    window_.set_auth_page(8);
    window_.set_window_shown(false);
    (*tray)->run_command(TrayCommand::Settings);
    // Comparing the whole list checks the number of calls along with the page: one call, for page
    // 1.
    EXPECT_EQ(pages, std::vector<int>{1});
    EXPECT_FALSE(window_.get_settings_overlay_open());
    EXPECT_EQ(restores_, 2);
    EXPECT_EQ(focus_resets, 0);
}

// A program of the test on its display; killed (its whole group) when it goes.
std::optional<platform::ChildProcess> start_program(const std::string& program, std::vector<std::string> arguments) {
    platform::ChildCommand command;
    command.program = program;
    command.arguments = std::move(arguments);
    // Read at the time of the call, after use_own_display, so that the program comes up on the
    // test's display.
    command.environment = platform::current_environment();
    command.stdin_mode = platform::ChildStream::Null;
    command.stdout_mode = platform::ChildStream::Null;
    command.stderr_mode = platform::ChildStream::Null;
    auto child = platform::ChildProcess::start(std::move(command));
    // The reason is dropped; callers learn only that there is no process.
    if (!child) return std::nullopt;
    return std::move(*child);
}

TEST(TrayIconRealHost, FollowsTrayerKilledAndStartedAgain) {
    ASSERT_TRUE(veltra::test::use_own_display());
    int argc = 3;
    char name[] = "test", platform_option[] = "-platform", xcb[] = "xcb";
    // Asks Qt for its X11 platform on the command line, which wins over the environment variable.
    // QApplication takes out the arguments it knows and changes argc, so these are plain locals,
    // declared outside the block so that they outlive it.
    char* argv[] = {name, platform_option, xcb, nullptr};
    {
        QApplication app(argc, argv);
        const std::vector<std::string> trayer_options = {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                         "--height", "24", "--SetDockType", "false"};
        auto trayer = start_program("/usr/bin/trayer", trayer_options);
        ASSERT_TRUE(trayer.has_value()) << "trayer could not start";
        // A host for the test's own questions; the tray gets a separate one below.
        auto watch = desktop_tray_host();
        ASSERT_TRUE(watch) << "no X display for the watch";
        // A started process has not necessarily taken over the tray yet, and TrayIcon::create
        // refuses an absent host.
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch->present(); }, 30000)) << "trayer never took the tray";

        window::MainWindow window;
        int restores = 0;
        TrayIcon::Actions actions;
        actions.restore = [&] {
            ++restores;
            window.set_window_shown(true);
        };
        auto tray = TrayIcon::create(window, std::move(actions), desktop_tray_host(), 200ms);
        ASSERT_TRUE(tray.has_value()) << tray.error();
        EXPECT_TRUE(window.get_tray_available());
        window.set_window_shown(false);

        trayer->kill();
        (void)trayer->wait();
        // Covers both the time to notice the loss and the 200 ms of grace.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.get_tray_available(); }, 30000))
            << "the tray is still offered with trayer gone";
        EXPECT_EQ(restores, 1);
        EXPECT_TRUE(window.get_window_shown());

        trayer = start_program("/usr/bin/trayer", trayer_options);
        ASSERT_TRUE(trayer.has_value()) << "trayer could not start again";
        // The same tray object has to find the new trayer, as nothing creates it again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.get_tray_available(); }, 30000))
            << "the tray is not offered again with trayer back (host present: " << watch->present() << ")";
        tray->reset();
    }
}

}  // namespace
}  // namespace veltra::app
