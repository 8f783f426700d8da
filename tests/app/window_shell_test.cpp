#include "app/window_shell.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMoveEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltra::app {
namespace {

namespace fs = std::filesystem;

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
    w.set_auth_page(8);
    w.set_auth_busy(false);
    w.set_current_page(2);
    w.set_skin_preview_active(true);
    w.set_skin_drop_zone_a_x(100.0f);
    w.set_skin_drop_zone_a_y(100.0f);
    w.set_skin_drop_zone_a_width(200.0f);
    w.set_skin_drop_zone_a_height(131.0f);
    w.set_skin_drop_zone_b_x(150.0f);  // overlaps zone a
    w.set_skin_drop_zone_b_y(150.0f);
    w.set_skin_drop_zone_b_width(200.0f);
    w.set_skin_drop_zone_b_height(131.0f);
    w.set_addons_drop_zone_x(10.0f);
    w.set_addons_drop_zone_y(10.0f);
    w.set_addons_drop_zone_width(300.0f);
    w.set_addons_drop_zone_height(104.0f);
}

class WindowShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() == nullptr) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        view_ = std::make_unique<QWindow>();
        view_->resize(1000, 600);
        lay_out_zones(window_);
        shell_ = std::make_unique<WindowShell>(*view_, window_, settings_,
                                               [this](window::MainWindow&, DropTarget zone, const fs::path& path) {
                                                   routed_.emplace_back(zone, path);
                                               });
    }
    void TearDown() override {
        shell_.reset();
        view_.reset();
    }

    void drag(QEvent::Type type, QPointF at, const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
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
    EXPECT_EQ(drop_target_at(window_, QPointF(nan, 120)), DropTarget::None);
    EXPECT_EQ(drop_target_at(window_, std::nullopt), DropTarget::None);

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
    drag(QEvent::DragMove, QPointF(320, 250), {QStringLiteral("/tmp/skin.png")});
    EXPECT_FALSE(window_.get_skin_drop_hover_a());
    EXPECT_TRUE(window_.get_skin_drop_hover_b());

    drag(QEvent::Drop, QPointF(320, 250), {QStringLiteral("/tmp/skin.png"), QStringLiteral("/tmp/b.png")});
    EXPECT_FALSE(window_.get_skin_drop_hover_b());
    EXPECT_TRUE(routed_.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(routed_.size(), 1u);
    EXPECT_EQ(routed_[0].first, DropTarget::SkinB);
    EXPECT_EQ(routed_[0].second, fs::path("/tmp/skin.png"));

    // A drop without a hover before it is ignored.
    drag(QEvent::Drop, QPointF(120, 120), {QStringLiteral("/tmp/skin.png")});
    QCoreApplication::processEvents();
    EXPECT_EQ(routed_.size(), 1u);
}

TEST_F(WindowShellTest, AFileOfTheWrongTypeLightsNothing) {
    drag(QEvent::DragEnter, QPointF(120, 120), {QStringLiteral("/tmp/pack.zip")});
    EXPECT_FALSE(window_.get_skin_drop_hover_a());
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
    QTest::qWait(400);
    EXPECT_FALSE(settings_.position.has_value());
    EXPECT_EQ(settings_.saves, 0);

    shell_->track_position();
    for (int x : {50, 60, 70}) {
        view_->setFramePosition(QPoint(x, 80));
        QMoveEvent moved(QPoint(x, 80), QPoint(0, 0));
        QCoreApplication::sendEvent(view_.get(), &moved);
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return settings_.saves > 0; }, 3000));
    QTest::qWait(400);
    EXPECT_EQ(settings_.saves, 1);
    EXPECT_TRUE(settings_.position.has_value());
}

TEST_F(WindowShellTest, CloseQuitsAsksOrHides) {
    view_->show();
    // Changed profile: the confirmation opens and the window stays.
    window_.set_current_page(0);
    window_.set_profile_flag_c(true);
    window_.close_requested();
    EXPECT_EQ(window_.get_current_page(), 2);
    EXPECT_EQ(window_.get_profile_dialog(), 4);
    EXPECT_TRUE(view_->isVisible());

    // Hiding wanted but no tray: the close goes on to quitting.
    window_.set_profile_flag_c(false);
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
    window_.set_tray_available(true);
    window_.set_minimize_to_tray_on_close(true);
    view_->show();

    window_.close_requested();
    EXPECT_FALSE(view_->isVisible());
    EXPECT_EQ(balloons, 1);
    EXPECT_TRUE(settings_.hint_shown);
    EXPECT_EQ(settings_.saves, 1);
    EXPECT_TRUE(shell_->hide_to_tray());  // already hidden: nothing more
    EXPECT_EQ(balloons, 1);

    window_.restore_window();
    EXPECT_TRUE(view_->isVisible());
    EXPECT_TRUE(window_.get_window_shown());
    window_.close_requested();
    EXPECT_EQ(balloons, 1);
    EXPECT_EQ(settings_.saves, 1);
}

TEST_F(WindowShellTest, TheWindowManagersCloseRequestNeverClosesByItself) {
    view_->show();
    window_.set_profile_flag_c(true);
    EXPECT_FALSE(view_->close());
    EXPECT_TRUE(view_->isVisible());
    EXPECT_EQ(window_.get_profile_dialog(), 4);
}

}  // namespace
}  // namespace veltra::app
