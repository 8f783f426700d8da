/*
 * Shows the real window, switches it to the page with the drop panel and asks drop_target_at about
 * points on and beside the panel's edges. It then raises each kind of question in turn, one
 * through a window property and one on the page item, and clears it again to see the zone return.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include "app/drop_target.h"
#include "window/window_handle.h"

namespace veltra::window {
namespace {

// Runs the event loop for at least `ms` milliseconds, so that queued work is handled before the
// window is examined.
void settle_addons_drop(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The window's drop hit test over the zone the add-ons page reports: the list panel, and no
// zone while the remove question is open or a replacement question waits.
TEST(AddonsDropTest, TheListPanelTakesDropsUnlessAQuestionIsOpen) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    MainWindow& window = handle.main();
    window.set_auth_page(8);
    window.set_current_page(3);
    settle_addons_drop(100);
    using app::DropTarget;
    // The panel: (120, 152) to (840, 636) at 1200 × 700.
    EXPECT_EQ(app::drop_target_at(window, QPointF(120, 152)), DropTarget::Addons);
    EXPECT_EQ(app::drop_target_at(window, QPointF(839.5, 635.5)), DropTarget::Addons);
    // The right edge is exclusive: x = 839.5 still hits the panel, while 840, which is 120 plus
    // the width of 720, misses.
    EXPECT_EQ(app::drop_target_at(window, QPointF(840, 300)), DropTarget::None);
    EXPECT_EQ(app::drop_target_at(window, QPointF(119, 300)), DropTarget::None);

    window.set_addons_upload_kind(QStringLiteral("В игровом каталоге уже есть «a.zip». Заменить этот файл?"));
    EXPECT_EQ(app::drop_target_at(window, QPointF(300, 300)), DropTarget::None);
    // An empty text counts as no waiting question.
    window.set_addons_upload_kind(QString());
    EXPECT_EQ(app::drop_target_at(window, QPointF(300, 300)), DropTarget::Addons);

    auto* page = handle.quick_window().findChild<QQuickItem*>(QStringLiteral("addonsPage"));
    ASSERT_NE(page, nullptr);
    auto* page_item = page->property("item").value<QQuickItem*>();
    ASSERT_NE(page_item, nullptr);
    // No events are processed between this change and the next check, so the zone has to follow
    // the property at once.
    page_item->setProperty("confirm_open", true);
    EXPECT_EQ(app::drop_target_at(window, QPointF(300, 300)), DropTarget::None);
    page_item->setProperty("confirm_open", false);
    EXPECT_EQ(app::drop_target_at(window, QPointF(300, 300)), DropTarget::Addons);
}

}  // namespace
}  // namespace veltra::window
