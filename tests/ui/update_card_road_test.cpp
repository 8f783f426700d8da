// The launcher-update card of the real window against the world's update repository: the offer
// appears in the card, "Обновить" downloads the release, and the waiting state's "Позже" drops it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "update_ui/launcher_update.h"
#include "devserver/update_service.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
#include "window/window_handle.h"

namespace veltra::window {
namespace {

template <class Done>
bool card_road_wait(Done done, int limit_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The loaded item of the card's Loader `name`, or null while the Loader is inactive.
QQuickItem* card_road_item(QQuickWindow& window, const char* name) {
    auto* holder = window.findChild<QQuickItem*>(QLatin1String(name));
    return holder != nullptr ? holder->property("item").value<QQuickItem*>() : nullptr;
}

// A left click in the middle of `item`, sent to its window as the pointer would.
void card_road_click(QQuickWindow& window, QQuickItem& item) {
    const QPoint at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
    QMouseEvent press(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QGuiApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QGuiApplication::sendEvent(&window, &release);
}

TEST(UpdateCardRoadTest, UpdateInTheCardDownloadsTheRelease) {
    // The repository offers this build's launcher, re-marked as 0.2.0.
    veltra::test::WorldOptions options;
    options.install_services = false;
    options.services.push_back(std::make_unique<devserver::UpdateService>(VELTRA_LAUNCHER_PATH));
    veltra::test::World world(std::move(options));
    ASSERT_TRUE(world.ok());
    veltra::test::TempDir install;
    std::ofstream(install / "veltra-launcher") << "not a program";
    auto layout = update::layout_from_dir(install.path());
    ASSERT_TRUE(layout) << layout.error();
    ::setenv("VELTRA_GAME_ROOT", (install / "game").c_str(), 1);

    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    MainWindow& window = handle.main();
    window.set_auth_page(8);
    window.set_auth_busy(true);  // keeps a downloaded update waiting instead of handing it over
    update::NetworkSettings network;
    network.hook = veltra::test::make_curl_hook(world);
    update_ui::LauncherUpdateLimits limits;
    limits.check_delay = std::chrono::milliseconds(0);
    auto update = std::make_unique<update_ui::LauncherUpdate>(&window, devserver::UpdateService::repository_url(), *layout,
                                                              network, limits);
    ASSERT_FALSE(update->start());

    QQuickWindow& quick = handle.quick_window();
    ASSERT_TRUE(card_road_wait([&] { return card_road_item(quick, "updateMainButton") != nullptr; }, 30'000))
        << "state " << window.get_update_state() << ": " << window.get_update_status_text().toStdString();
    EXPECT_EQ(window.get_update_version(), QStringLiteral("0.2.0"));
    card_road_click(quick, *card_road_item(quick, "updateMainButton"));
    EXPECT_EQ(window.get_update_state(), 2);
    EXPECT_EQ(card_road_item(quick, "updateMainButton"), nullptr);
    ASSERT_NE(card_road_item(quick, "updateProgress"), nullptr);

    ASSERT_TRUE(card_road_wait([&] { return card_road_item(quick, "updateLaterButton2") != nullptr; }, 120'000))
        << "state " << window.get_update_state() << ": " << window.get_update_status_text().toStdString();
    EXPECT_FLOAT_EQ(window.get_update_progress(), 1.0f);
    card_road_click(quick, *card_road_item(quick, "updateLaterButton2"));
    EXPECT_EQ(window.get_update_state(), 0);
    EXPECT_TRUE(card_road_wait([&] { return card_road_item(quick, "updateStatusText") == nullptr; }, 1000));

    update.reset();
    ::unsetenv("VELTRA_GAME_ROOT");
}

}  // namespace
}  // namespace veltra::window
