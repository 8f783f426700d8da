/*
 * Drives WindowShell, which connects a native QWindow with the state kept in MainWindow: drops of
 * files, the remembered position, closing, hiding into the tray and opening the game folder. The
 * fixture builds the shell with settings that record and a router that stores what it receives.
 * Tests send Qt events to the QWindow or raise requests on MainWindow, then read the properties
 * and records. Routed drops, delayed saves and worker notices arrive through the event loop, so
 * those tests run it before they check.
 */
#include "app/window_shell.h"
#include "testing/isolation.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMoveEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "testing/temp_dir.h"

namespace veltra::app {
namespace {

namespace fs = std::filesystem;

// Keeps everything in memory and counts save requests instead of writing, so a test can tell one
// save from several. The fields are public for the tests to read directly.
class RecordedSettings final : public ShellSettings {
public:
    std::optional<QPoint> window_position() const override { return position; }
    void set_window_position(QPoint p) override { position = p; }
    bool tray_hint_shown() const override { return hint_shown; }
    void set_tray_hint_shown() override { hint_shown = true; }
    void request_save() override { ++saves; }

    std::optional<QPoint> position;
    bool hint_shown = false;
    int saves = 0;
};

/// Signed in, on the profile page with a skin preview, both skin zones and the add-ons zone laid out.
void lay_out_zones(window::MainWindow& w) {
    // The skin zones take drops only in the right state. The hit test below changes the sign-in
    // page, the dialog and the message one at a time and gets no zone each time.
    w.set_auth_page(8);
    w.set_auth_busy(false);
    w.set_current_page(2);
    w.set_skin_preview_active(true);
    // Zone a spans x 100 to 300 and y 100 to 231, zone b x 150 to 350 and y 150 to 281. The left
    // and top edges belong to a zone, the right and bottom ones do not. The points in the tests
    // are chosen from these figures.
    w.set_skin_drop_zone_a_x(100.0f);
    w.set_skin_drop_zone_a_y(100.0f);
    w.set_skin_drop_zone_a_width(200.0f);
    w.set_skin_drop_zone_a_height(131.0f);
    w.set_skin_drop_zone_b_x(150.0f);  // overlaps zone a
    w.set_skin_drop_zone_b_y(150.0f);
    w.set_skin_drop_zone_b_width(200.0f);
    w.set_skin_drop_zone_b_height(131.0f);
    // Spans x 10 to 310 and y 10 to 114, and so also covers a strip of zone a; the current page
    // decides which of them answers.
    w.set_addons_drop_zone_x(10.0f);
    w.set_addons_drop_zone_y(10.0f);
    w.set_addons_drop_zone_width(300.0f);
    w.set_addons_drop_zone_height(104.0f);
}

// The shell is given references to the view, the window and the settings, so it is declared after
// all three and destroyed before them.
class WindowShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The display must be settled before the application object is made, as Qt connects to it
        // in the constructor.
        ASSERT_TRUE(veltra::test::use_own_display());
        if (QGuiApplication::instance() == nullptr) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        view_ = std::make_unique<QWindow>();
        view_->resize(1000, 600);
        lay_out_zones(window_);
        shell_ = std::make_unique<WindowShell>(*view_, window_, settings_,
                                               [this](window::MainWindow&, DropTarget zone, const fs::path& path) {
                                                   // Only records the call. Tests can thus compare zone
                                                   // and path without the files having to exist.
                                                   routed_.emplace_back(zone, path);
                                               });
    }
    void TearDown() override {
        // The shell goes first because it refers to the view; the view goes while the application
        // still exists.
        shell_.reset();
        view_.reset();
    }

    // Sends one made-up event straight to the view, with no pointer or real drag session behind
    // it. Types other than Drop and DragEnter are sent as a move. The event and its data are
    // locals that end with this call, so whatever the shell needs on a later turn it must have
    // copied.
    void drag(QEvent::Type type, QPointF at, const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
        // Files arrive as file URLs, the form in which file managers offer them.
        for (const QString& file : files) urls << QUrl::fromLocalFile(file);
        data.setUrls(urls);
        if (type == QEvent::Drop) {
            QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view_.get(), &event);
            last_accepted_ = event.isAccepted();
        } else if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view_.get(), &event);
            last_accepted_ = event.isAccepted();
        } else {
            QDragMoveEvent event(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view_.get(), &event);
            last_accepted_ = event.isAccepted();
        }
    }

    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
    window::MainWindow window_;
    RecordedSettings settings_;
    std::unique_ptr<QWindow> view_;
    std::unique_ptr<WindowShell> shell_;
    std::vector<std::pair<DropTarget, fs::path>> routed_;
    bool last_accepted_ = false;
};

TEST_F(WindowShellTest, HitTestsTheZonesThePagesPublish) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(drop_target_at(window_, QPointF(100, 100)), DropTarget::SkinA);
    EXPECT_EQ(drop_target_at(window_, QPointF(200, 200)), DropTarget::SkinA);  // in both: the first
    EXPECT_EQ(drop_target_at(window_, QPointF(300, 200)), DropTarget::SkinB);  // right edge of a is outside
    EXPECT_EQ(drop_target_at(window_, QPointF(349.9, 280.9)), DropTarget::SkinB);
    EXPECT_EQ(drop_target_at(window_, QPointF(350, 200)), DropTarget::None);
    // Comparisons with NaN are false, so a bounds check written as "outside if less or greater"
    // would wrongly let this point in.
    EXPECT_EQ(drop_target_at(window_, QPointF(nan, 120)), DropTarget::None);
    EXPECT_EQ(drop_target_at(window_, std::nullopt), DropTarget::None);

    // Each blocking state is undone before the next is set, so that each None has a single cause.
    window_.set_profile_dialog(1);
    EXPECT_EQ(drop_target_at(window_, QPointF(120, 120)), DropTarget::None);
    window_.set_profile_dialog(0);
    window_.set_message_visible(true);
    EXPECT_EQ(drop_target_at(window_, QPointF(120, 120)), DropTarget::None);
    window_.set_message_visible(false);
    window_.set_auth_page(1);
    EXPECT_EQ(drop_target_at(window_, QPointF(120, 120)), DropTarget::None);
    window_.set_auth_page(8);

    window_.set_current_page(3);
    EXPECT_EQ(drop_target_at(window_, QPointF(20, 20)), DropTarget::Addons);
    // The lower edge is 10 + 104 = 114 and no longer belongs to the zone.
    EXPECT_EQ(drop_target_at(window_, QPointF(20, 114)), DropTarget::None);
    window_.set_addons_input_blocked(true);
    EXPECT_EQ(drop_target_at(window_, QPointF(20, 20)), DropTarget::None);
}

TEST_F(WindowShellTest, FileExtensions) {
    struct Case {
        const char* path;
        const char* extension;
        bool matches;
    };
    // Letter case does not matter and the last dot decides, so a.b.Zip matches while a.zipx does
    // not. A name that merely starts with a dot, such as .zip, has no extension, nor does a name
    // without a dot.
    const Case cases[] = {
        {"/home/a/skin.PNG", "png", true}, {"/home/a/pack.zip", "zip", true}, {"/home/a/.zip", "zip", false},
        {"/home/a/pack.jar", "zip", false}, {"/home/a/..", "zip", false},   {"/home/a/zip", "zip", false},
        {"/home/a/a.b.Zip", "zip", true},   {"/home/a/a.zipx", "zip", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_extension(c.path, c.extension), c.matches) << c.path;
    }
}

TEST_F(WindowShellTest, ADropIsRoutedWithItsZoneOnALaterTurn) {
    drag(QEvent::DragEnter, QPointF(120, 120), {QStringLiteral("/tmp/skin.png"), QStringLiteral("/tmp/b.png")});
    EXPECT_TRUE(last_accepted_);  // accepted on entry, or no moves and no drop follow
    EXPECT_TRUE(window_.get_skin_drop_hover_a());
    // x 320 is past the right edge of zone a at 300 but inside zone b, so the light has to move
    // from one to the other.
    drag(QEvent::DragMove, QPointF(320, 250), {QStringLiteral("/tmp/skin.png")});
    EXPECT_FALSE(window_.get_skin_drop_hover_a());
    EXPECT_TRUE(window_.get_skin_drop_hover_b());

    drag(QEvent::Drop, QPointF(320, 250), {QStringLiteral("/tmp/skin.png"), QStringLiteral("/tmp/b.png")});
    EXPECT_FALSE(window_.get_skin_drop_hover_b());
    // The hover goes out during the drop itself, while the router is not called until the event
    // loop runs.
    EXPECT_TRUE(routed_.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].first, DropTarget::SkinB);
    EXPECT_EQ(routed_[0].second, fs::path("/tmp/skin.png"));

    // A drop without a hover before it is ignored.
    drag(QEvent::Drop, QPointF(120, 120), {QStringLiteral("/tmp/skin.png")});
    QCoreApplication::processEvents();
    // The first drop ended the hover, so this one, with no new entry before it, adds nothing.
    EXPECT_EQ(routed_.size(), 1u);
}

// A drag of several files lights the zone by the last file's type and drops only the first.
TEST_F(WindowShellTest, SeveralFilesLightByTheLastAndRouteTheFirst) {
    // lit is the zone that shows the hover, zone the one the drop is routed with. They differ when
    // the last file has the wrong type.
    struct Case {
        const char* what;
        int page;
        QPointF at;
        QStringList files;
        DropTarget lit;
        DropTarget zone;
    };
    const QString png = QStringLiteral("/tmp/skin.png");
    const QString zip = QStringLiteral("/tmp/pack.zip");
    // In the second row the last file is a zip, so no skin zone lights, yet the drop still goes to
    // SkinA with skin.png. In the first row SkinA lights for the png but receives pack.zip: the
    // shell routes by position and does not filter the dropped file by type.
    const Case cases[] = {
        {"zip then png over a skin zone", 2, QPointF(120, 120), {zip, png}, DropTarget::SkinA, DropTarget::SkinA},
        {"png then zip over a skin zone", 2, QPointF(120, 120), {png, zip}, DropTarget::None, DropTarget::SkinA},
        {"png then zip over the add-ons zone", 3, QPointF(20, 20), {png, zip}, DropTarget::Addons, DropTarget::Addons},
        {"zip then png over the add-ons zone", 3, QPointF(20, 20), {zip, png}, DropTarget::None, DropTarget::Addons},
        {"three files, the first a png", 2, QPointF(320, 250), {png, zip, QStringLiteral("/tmp/c.png")},
         DropTarget::SkinB, DropTarget::SkinB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows use the same shell and record, so the previous row's drop is cleared before the
        // count of one is checked.
        routed_.clear();
        window_.set_current_page(c.page);
        drag(QEvent::DragEnter, c.at, c.files);
        drag(QEvent::DragMove, c.at, c.files);
        EXPECT_EQ(window_.get_skin_drop_hover_a(), c.lit == DropTarget::SkinA);
        EXPECT_EQ(window_.get_skin_drop_hover_b(), c.lit == DropTarget::SkinB);
        EXPECT_EQ(window_.get_addons_drop_hover(), c.lit == DropTarget::Addons);
        drag(QEvent::Drop, c.at, c.files);
        QCoreApplication::processEvents();
        ASSERT_EQ(routed_.size(), 1u);
        EXPECT_EQ(routed_[0].first, c.zone);
        EXPECT_EQ(routed_[0].second, fs::path(c.files.front().toStdString()));
    }
}

TEST_F(WindowShellTest, AFileOfTheWrongTypeLightsNothing) {
    drag(QEvent::DragEnter, QPointF(120, 120), {QStringLiteral("/tmp/pack.zip")});
    EXPECT_FALSE(window_.get_skin_drop_hover_a());
    // The page changes in the middle of the drag, and the next move has to judge the zone and the
    // file type anew: the zip that lit nothing on the skin page lights the add-ons zone.
    window_.set_current_page(3);
    drag(QEvent::DragMove, QPointF(20, 20), {QStringLiteral("/tmp/pack.zip")});
    EXPECT_TRUE(window_.get_addons_drop_hover());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view_.get(), &leave);
    EXPECT_FALSE(window_.get_addons_drop_hover());
}

// Moves count once the window has been placed: then a series of moves ends in one save,
// 250 ms after the last one.
TEST_F(WindowShellTest, MovesAreRememberedOnceTheWindowIsPlaced) {
    view_->show();
    QMoveEvent early(QPoint(30, 40), QPoint(0, 0));
    QCoreApplication::sendEvent(view_.get(), &early);
    // Longer than the 250 ms delay, so a save started by the early move would have been counted by
    // now.
    QTest::qWait(400);
    EXPECT_FALSE(settings_.position.has_value());
    EXPECT_EQ(settings_.saves, 0);

    shell_->track_position();
    // The three moves follow each other without a pause, so each comes before the delay of the
    // previous one has run out.
    for (int x : {50, 60, 70}) {
        view_->setFramePosition(QPoint(x, 80));
        // The event is also sent by hand, so the test does not depend on the display server
        // reporting the move.
        QMoveEvent moved(QPoint(x, 80), QPoint(0, 0));
        QCoreApplication::sendEvent(view_.get(), &moved);
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return settings_.saves > 0; }, 3000));
    // Waits past the delay once more, since a second save would come only after the first.
    QTest::qWait(400);
    EXPECT_EQ(settings_.saves, 1);
    // The exact point is left open, because the window system has a say in where the frame ends
    // up.
    EXPECT_TRUE(settings_.position.has_value());
}

TEST_F(WindowShellTest, CloseQuitsAsksOrHides) {
    view_->show();
    // Changed profile: the confirmation opens and the window stays.
    window_.set_current_page(0);
    // With this flag set, a close request goes to page 2 and opens dialog 4 instead of closing.
    window_.set_profile_flag_c(true);
    window_.close_requested();
    EXPECT_EQ(window_.get_current_page(), 2);
    EXPECT_EQ(window_.get_profile_dialog(), 4);
    EXPECT_TRUE(view_->isVisible());

    // Hiding wanted but no tray: the close goes on to quitting.
    window_.set_profile_flag_c(false);
    // The tray is not marked as available here, which by itself is enough to turn hiding into
    // quitting.
    window_.set_minimize_to_tray_on_close(true);
    window_.close_requested();
    EXPECT_FALSE(view_->isVisible());
    EXPECT_FALSE(window_.get_window_shown());
}

TEST_F(WindowShellTest, HidingIntoTheTrayAsksForTheHintOnce) {
    int balloons = 0;
    window_.on_tray_notice_requested([&] {
        ++balloons;
        return true;
    });
    // Hiding on close needs both this flag and the next one; the test before sets just the second.
    window_.set_tray_available(true);
    window_.set_minimize_to_tray_on_close(true);
    view_->show();

    window_.close_requested();
    EXPECT_FALSE(view_->isVisible());
    EXPECT_EQ(balloons, 1);
    EXPECT_TRUE(settings_.hint_shown);
    EXPECT_EQ(settings_.saves, 1);
    // Returns true for a window that is already hidden as well, so the result means "is in the
    // tray", not "was hidden by this call".
    EXPECT_TRUE(shell_->hide_to_tray());  // already hidden: nothing more
    EXPECT_EQ(balloons, 1);

    window_.restore_window();
    EXPECT_TRUE(view_->isVisible());
    EXPECT_TRUE(window_.get_window_shown());
    // The window hides again, but hint_shown is already set, so neither a second balloon nor a
    // second save follows.
    window_.close_requested();
    EXPECT_EQ(balloons, 1);
    EXPECT_EQ(settings_.saves, 1);
}

// The tray's "Открыть папку игры" opens the folder as the game-folder operation does, with
// its texts; a failure comes back as the notice with the window, and quitting ends the wait
// on an opener that stays while leaving that opener running.
TEST_F(WindowShellTest, TheTrayOpensTheGameFolderAsTheOperationDoes) {
    test::TempDir dir;
    const fs::path bin = dir / "bin";
    const fs::path game = dir / "root" / "profiles" / "main" / "game";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho $$ > \"${0%/*}/pid.tmp\"; /bin/mv \"${0%/*}/pid.tmp\" \"${0%/*}/pid\"\n"
                                       "[ \"$OPEN_EXIT\" = stay ] && exec /bin/sleep 300\nexit \"${OPEN_EXIT:-0}\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string, as a pointer from getenv may not survive the setenv that follows.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("VELTRA_GAME_ROOT", (dir / "root").c_str(), 1);
    const std::string opened_prefix =
        "Файловый менеджер не открыл папку «" + (dir / "root").string() + "/profiles/main/game»: ";
    struct Case {
        const char* name;
        bool folder;
        const char* exit;
        std::string notice;  // a prefix of it; empty: no notice, the window stays hidden
    };
    // The order matters: the first row needs the folder to be missing, and once a later row has
    // created it, it stays.
    const Case cases[] = {
        {"no folder yet", false, "0", "Не удалось открыть папку «" + game.string() + "»: "},
        {"the opener fails", true, "3", opened_prefix + "xdg-open завершился с кодом 3"},
        {"the opener succeeds", true, "0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder) fs::create_directories(game);
        ::setenv("OPEN_EXIT", c.exit, 1);
        // Removes the previous row's record, so that a pid file means this row's opener has run.
        fs::remove(bin / "pid");
        window_.set_notice_text(QString());
        // Starts hidden, so that a visible window afterwards must have been brought back with the
        // notice.
        view_->hide();
        shell_->open_game_folder();
        if (c.notice.empty()) {
            // Success leaves no notice to wait for; the pid file is the sign that the opener ran.
            ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(bin / "pid"); }, 20000)) << "the opener never ran";
            // Ends the workers and then runs the event loop, so that a notice still under way
            // would arrive before the check that there is none.
            shell_->stop_workers();
            QCoreApplication::processEvents();
            EXPECT_TRUE(window_.get_notice_text().isEmpty()) << window_.get_notice_text().toStdString();
            EXPECT_FALSE(view_->isVisible());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.get_notice_text().isEmpty(); }, 20000));
            EXPECT_TRUE(window_.get_notice_text().toStdString().starts_with(c.notice))
                << window_.get_notice_text().toStdString();
            EXPECT_TRUE(view_->isVisible());
        }
    }

    // Quitting while the opener stays: the workers end at once and the opener is left running.
    shell_.reset();
    // The last row stopped the previous shell's workers, so this part uses a new shell. Its router
    // is empty because no files are dropped from here on.
    shell_ = std::make_unique<WindowShell>(*view_, window_, settings_, DropRouter{});
    ::setenv("OPEN_EXIT", "stay", 1);
    fs::remove(bin / "pid");
    view_->hide();
    shell_->open_game_folder();
    // Makes sure the opener is running before the stop; otherwise the stop could come before there
    // is anything to leave alive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(bin / "pid"); }, 20000)) << "the opener never ran";
    // Must not wait for the opener, which sleeps for 300 seconds.
    shell_->stop_workers();
    ::unsetenv("OPEN_EXIT");
    ::unsetenv("VELTRA_GAME_ROOT");
    ::setenv("PATH", saved_path.c_str(), 1);
    pid_t pid = 0;
    std::ifstream(bin / "pid") >> pid;
    // A failed read leaves 0, and kill with process id 0 would signal the test's own process
    // group, so the test has to end here in that case.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener was ended";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_.get_notice_text().isEmpty()) << window_.get_notice_text().toStdString();
    EXPECT_FALSE(view_->isVisible());
}

TEST_F(WindowShellTest, TheWindowManagersCloseRequestNeverClosesByItself) {
    view_->show();
    window_.set_profile_flag_c(true);
    // close() returns false when the window refuses the close event. The request takes the same
    // road as the launcher's own close button, so the set flag opens dialog 4 here too.
    EXPECT_FALSE(view_->close());
    EXPECT_TRUE(view_->isVisible());
    EXPECT_EQ(window_.get_profile_dialog(), 4);
}

}  // namespace
}  // namespace veltra::app
