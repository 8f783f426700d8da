// The settings and news pages in the real window with the shell's real handlers: a settings
// store writing into a temporary folder, and the news handler against the in-process world.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "news_ui/news_handler.h"
#include "app/shell_handlers.h"
#include "window/shell_workers.h"
#include "news/download.h"
#include "testing/world.h"
#include "window/post.h"
#include "window/window_handle.h"

namespace veltra::app {
namespace {

using window::MainWindow;

// The shown window with the shell's settings and navigation handlers, signed in.
class WindowPagesTest : public test::WorldTest {
protected:
    // The order matters: the window must exist before the saver, because the saver's callback
    // captures a weak handle to it, and the path is built before the saver takes it. The handlers
    // are registered before the window is shown.
    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_TRUE(data_.isValid());
        auto built = window::new_main_window();
        ASSERT_TRUE(built) << built.error();
        handle_ = std::move(*built);
        settings_path_ = std::filesystem::path(data_.path().toStdString()) / "VeltraLauncher" / "settings.json";
        // A save result comes back as a request id and a failure flag, which the callback passes
        // to the window as a posted call. A test therefore sees the final notice after the event
        // loop has run, not straight after the change. The weak handle keeps this callback from
        // extending the window's life.
        saver_ = std::make_shared<SettingsSaver>(
            settings_path_, true,
            [weak = handle_->weak()](std::int32_t request_id, bool failed) {
                window::post_to_window(weak, [request_id, failed](MainWindow& window) {
                    window.invoke_settings_saved(request_id, failed);
                });
            },
            std::chrono::milliseconds(20));
        use_store(true);
        main().set_auth_page(8);
        ASSERT_TRUE(handle_->show());
    }

    // Workers stop first, while the window and the test world still exist, since the news handler
    // is registered with both. The window goes next and the world last.
    void TearDown() override {
        workers_.stop();
        handle_.reset();
        WorldTest::TearDown();
    }

    // Puts a fresh store with default settings over the same saver and registers the handlers
    // again. A test may call it after SetUp to swap the writable store for one that refuses to
    // write; the later calls then have to reach the new store.
    void use_store(bool writable) {
        store_ = std::make_shared<SettingsStore>(saver_, Settings{}, writable);
        register_shell_handlers(main(), store_, &view());
    }

    MainWindow& main() { return handle_->main(); }
    QQuickWindow& view() { return handle_->quick_window(); }

    /// The first item named `name` under `root` in the visual tree (a Loader's item and a
    /// Repeater's rows are visual children, not always object children), or null.
    static QQuickItem* find(QQuickItem* root, const QString& name) {
        if (root->objectName() == name) return root;
        // Depth first, in child order, so when several rows carry the same name the earliest one
        // is returned.
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = find(child, name)) return found;
        }
        return nullptr;
    }

    /// The named item of the scene; fails the test when there is none.
    QQuickItem* item(const char* name) {
        QQuickItem* found = find(view().contentItem(), QLatin1String(name));
        // EXPECT_NE records the failure but does not stop the test, so null still reaches the
        // caller. A test that goes on to use the item can stop itself with ASSERT_NE.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Runs the event loop while polling `done`, which lets posted save results and window events
    // arrive. Returns false once `limit_ms` has passed, so callers wrap it in ASSERT_TRUE when the
    // following steps depend on the condition.
    template <class Done>
    bool wait_until(Done done, int limit_ms = 10000) {
        return QTest::qWaitFor(done, limit_ms);
    }

    // Sends the events to the window rather than to the item, so Qt Quick picks the receiver by
    // position. An item 200 by 40 whose corner is at (10, 20) in the scene is pressed at (110,
    // 40). The target must have its final place and size by then.
    void click(QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        const QPointF global = view().mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, centre, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QGuiApplication::sendEvent(&view(), &press);
        // On release the left button is the one that changed, but no button is held any more,
        // hence NoButton as the state.
        QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QGuiApplication::sendEvent(&view(), &release);
    }

    /// Presses and releases `key` on `target`, straight to the item: tests running side by side
    /// on one display take the keyboard focus from each other's windows. (QTest's key and mouse
    /// functions would need a QApplication here.)
    static void key_click(QQuickItem* target, int key) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &event);
        }
    }

    QString text_of(const char* name) { return item(name)->property("text").toString(); }

    // Members are destroyed in reverse order, so the temporary folder is removed after the store
    // and this fixture's reference to the saver are gone.
    QTemporaryDir data_;
    std::filesystem::path settings_path_;
    std::unique_ptr<window::WindowHandle> handle_;
    std::shared_ptr<SettingsSaver> saver_;
    std::shared_ptr<SettingsStore> store_;
    window::ShellWorkers workers_;
};

TEST_F(WindowPagesTest, EndOnTheSliderSavesSixteen) {
    main().invoke_page_selected(1);
    QQuickItem* slider = item("ramSlider");
    ASSERT_NE(slider, nullptr);
    key_click(slider, Qt::Key_End);
    // The event loop has not run since the key was sent, so the notice still has to show the save
    // in progress. The number beside the slider must already have changed.
    EXPECT_EQ(text_of("settingsNotice"), QStringLiteral("Сохранение…"));
    EXPECT_EQ(text_of("ramNumber"), QStringLiteral("16"));
    // The file is read after the saved notice appears; earlier it might not exist yet.
    ASSERT_TRUE(wait_until([&] { return text_of("settingsNotice") == QStringLiteral("Сохранено"); }));
    EXPECT_EQ(load_settings(settings_path_).settings.ram_gb, 16u);
}

TEST_F(WindowPagesTest, ATileResizesTheWindowAndIsSaved) {
    // The tiles come from this list, so it is filled before the page opens and presetTile0 is
    // looked up.
    main().set_window_size_options(std::make_shared<window::TextListModel>(std::vector<QString>{
        QStringLiteral("1000×600"), QStringLiteral("1200×700"), QStringLiteral("1440×840")}));
    main().invoke_page_selected(1);
    click(item("presetTile0"));
    // The window system may apply a resize later, so the size is polled instead of read right
    // after the click.
    ASSERT_TRUE(wait_until([&] { return view().width() == 1000 && view().height() == 600; }))
        << view().width() << "×" << view().height();
    EXPECT_EQ(main().get_window_size_index(), 0);
    EXPECT_TRUE(item("presetTile0")->property("selected").toBool());
    ASSERT_TRUE(wait_until([&] { return text_of("settingsNotice") == QStringLiteral("Сохранено"); }));
    const Settings saved = load_settings(settings_path_).settings;
    EXPECT_EQ(saved.window.width, 1000.0f);
    EXPECT_EQ(saved.window.height, 600.0f);
}

TEST_F(WindowPagesTest, AStoreThatCannotWriteShowsItInRed) {
    use_store(false);
    main().invoke_page_selected(1);
    // Home takes the slider to its lower end, 2. The page accepts the value although the store
    // cannot write it, and the notice reports the problem at once, without a wait.
    key_click(item("ramSlider"), Qt::Key_Home);
    EXPECT_EQ(main().get_ram_gb(), 2);
    EXPECT_EQ(text_of("settingsNotice"), QStringLiteral("Файл недоступен для записи"));
    EXPECT_EQ(item("settingsNotice")->property("color").value<QColor>(), QColor(QStringLiteral("#E58A8A")));
    // The folder starts empty, so a missing file shows that neither the start-up in SetUp nor this
    // change wrote one.
    EXPECT_FALSE(std::filesystem::exists(settings_path_));
}

// The news page against the world's news server.
class NewsWindowTest : public WindowPagesTest {
protected:
    // Runs after the base SetUp because it needs the window and the world. The curl hook is built
    // from the world, so downloads are answered by its server.
    void SetUp() override {
        WindowPagesTest::SetUp();
        news_ui::register_news_handler(main(), workers_, news::news_url(), test::make_curl_hook(world));
    }

    static std::string host() {
        const std::string rest = news::news_url().substr(8);
        return rest.substr(0, rest.find('/'));
    }

    // Faults and feed files must be in place before this call, since selecting page 4 starts the
    // load. Loading has to be on immediately; otherwise the wait for it to end could succeed
    // before anything was fetched.
    void open_and_wait() {
        main().invoke_page_selected(4);
        ASSERT_TRUE(main().get_news_loading());
        ASSERT_TRUE(wait_until([&] { return !main().get_news_loading(); }, 20000));
        QTest::qWait(50);  // the list lays out on the next frame
    }
};

TEST_F(NewsWindowTest, AFortyPostFeedScrollsToItsEndBand) {
    std::string feed = R"({"version": 1, "posts": [)";
    for (int i = 0; i < 40; ++i) {
        // The comma goes before every post but the first, which keeps the array valid JSON. Titles
        // run from "Пост 0" to "Пост 39", matching the zero-based card names.
        feed += (i ? "," : "") + std::string(R"({"date": "1 января", "title": "Пост )") + std::to_string(i) +
                R"(", "heading": "", "body": "Текст новости."})";
    }
    world.site(host()).put_file("/news.json", feed + "]}", "application/json");
    open_and_wait();
    ASSERT_NE(item("newsCard39"), nullptr);
    QQuickItem* scroll = item("newsScroll");
    const QPointF centre = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2));
    // The largest scroll offset is the content height less the visible height: 5000 of content in
    // a 600 high view ends at 4400. It must be positive, or the loop below would have nothing to
    // scroll.
    const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
    EXPECT_GT(end, 0);
    // One wheel notch after another (50 ms apart on the events' clock), until the list
    // stands at its end.
    quint64 timestamp = 1000;
    EXPECT_TRUE(wait_until(
        [&] {
            // The predicate itself does the scrolling: each poll sends one more notch of -120,
            // towards the end, then compares the offset with a tolerance of half a pixel.
            QWheelEvent wheel(centre, view().mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(timestamp += 50);
            QGuiApplication::sendEvent(&view(), &wheel);
            return std::abs(scroll->property("contentY").toReal() - end) < 0.5;
        },
        20000))
        << scroll->property("contentY").toReal() << " of " << end;
    QQuickItem* band = item("newsListEnd");
    // The band's lower edge must meet the end of the content exactly, so no gap is left beneath
    // it.
    EXPECT_EQ(band->y() + band->height(), scroll->property("contentHeight").toReal());
    EXPECT_EQ(band->height(), 16);
}

TEST_F(NewsWindowTest, AFailureShowsRetryAndARetryShowsTheFeed) {
    // Set before the page opens, so the first request already meets the 503.
    world.server().set_fault(host(), "/news.json", devserver::Fault::with_status(503));
    open_and_wait();
    QQuickItem* status = item("newsLoading");
    // The item is null until the loader has created it, so its text can't be read before this wait
    // ends.
    ASSERT_TRUE(wait_until([&] { return status->property("item").value<QQuickItem*>() != nullptr; }));
    EXPECT_EQ(status->property("item").value<QQuickItem*>()->property("text").toString(),
              QString::fromUtf8(news::kNewsFailureNotice));
    QQuickItem* retry = item("newsError");
    ASSERT_TRUE(retry->property("active").toBool());

    world.server().clear_faults();
    click(retry);
    // Checked before the event loop runs again: the click itself must hide the retry, not the
    // answer to the new request.
    EXPECT_FALSE(retry->property("active").toBool());  // gone at once
    ASSERT_TRUE(wait_until([&] { return !main().get_news_loading(); }, 20000));
    EXPECT_FALSE(retry->property("active").toBool());
    EXPECT_FALSE(status->property("active").toBool());
    // Calls find directly because item() would record a test failure on each poll made before the
    // card exists.
    ASSERT_TRUE(wait_until([&] { return find(view().contentItem(), QStringLiteral("newsCard7")) != nullptr; }));
    EXPECT_EQ(main().get_news_posts()->rows()[0].title, QStringLiteral("Локальный мир Veltra"));
}

TEST_F(NewsWindowTest, ReadMoreSendsItsRowsUrl) {
    QStringList sent;
    // Replaces the link handler with a recorder, so the click is captured as a URL in `sent`.
    main().on_news_link_clicked([&](const QString& url) { sent << url; });
    open_and_wait();
    QQuickItem* button = item("newsMoreButton");
    ASSERT_NE(button, nullptr);
    click(button);
    // Comparing whole lists also proves that one click sent exactly one URL. The button found is
    // the first in the tree, so it has to belong to row 0.
    EXPECT_EQ(sent, QStringList{main().get_news_posts()->rows()[0].url});
    EXPECT_FALSE(sent.value(0).isEmpty());
}

}  // namespace
}  // namespace veltra::app
