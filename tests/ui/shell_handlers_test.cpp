/*
 * Checks how the shell's handlers turn calls on the main window into window properties, stored
 * settings and a settings file. In the shared fixture a change goes from the window through a
 * handler into the store, and the saver's result is posted back to the window, where it ends in
 * the notice text. Tests therefore check the immediate state first, then run the event loop before
 * they read the file. Handlers must be registered before a call is made, and some tests register
 * them again to bring in another store or a real view. The start-up test uses no handlers: it
 * copies loaded files straight into new windows.
 */
#include "app/shell_handlers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "app/window_setup.h"
#include "window/post.h"

namespace veltra::app {
namespace {

using window::MainWindow;

// The window with the shell's handlers and a real settings saver writing into a temporary
// folder, and recorders for the refresh callbacks they invoke.
class ShellHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        settings_path_ = std::filesystem::path(data_.path().toStdString()) / "VeltraLauncher" / "settings.json";
        // The saver reports from its callback through a QPointer, which becomes null when the
        // window is destroyed, so a late result can't leave a dangling pointer behind.
        saver_ = std::make_shared<SettingsSaver>(
            settings_path_, true,
            [weak = QPointer<MainWindow>(&window_)](std::int32_t request_id, bool failed) {
                window::post_to_window(weak, [request_id, failed](MainWindow& window) {
                    window.invoke_settings_saved(request_id, failed);
                });
            },
            std::chrono::milliseconds(20));
        store_ = std::make_shared<SettingsStore>(saver_, Settings{}, true);
        register_shell_handlers(window_, store_);
        // These recorders are the receivers of the refresh requests here; a count shows that a
        // page handler asked for a refresh, without fetching anything.
        window_.on_news_refresh_requested([this] { ++news_refreshes_; });
        window_.on_profile_refresh_requested([this] { ++profile_refreshes_; });
        window_.on_addons_action([this](const QString& action, const QString& argument) {
            // Other add-on actions share this callback, so the count rises just for "refresh" with
            // an empty argument.
            if (action == QStringLiteral("refresh") && argument.isEmpty()) ++addons_refreshes_;
        });
    }

    QTemporaryDir data_;  // outlives the window, whose handlers keep the saver
    std::filesystem::path settings_path_;
    MainWindow window_;
    std::shared_ptr<SettingsSaver> saver_;
    std::shared_ptr<SettingsStore> store_;
    int news_refreshes_ = 0;
    int profile_refreshes_ = 0;
    int addons_refreshes_ = 0;
};

TEST_F(ShellHandlersTest, PageSelectionOpensAndRefreshesThePage) {
    // Both flags are raised first so that the checks below prove the page change lowered them.
    window_.set_settings_overlay_open(true);
    window_.set_addons_drop_hover(true);
    window_.invoke_page_selected(3);
    EXPECT_EQ(window_.get_current_page(), 3);
    EXPECT_FALSE(window_.get_settings_overlay_open());
    EXPECT_FALSE(window_.get_addons_drop_hover());
    window_.invoke_page_selected(3);  // the shown page again: a refresh
    // Two, because the first selection opened the page and refreshed it, and the second refreshed
    // it again.
    EXPECT_EQ(addons_refreshes_, 2);
    window_.invoke_page_selected(4);
    EXPECT_EQ(news_refreshes_, 1);
    // The profile button must lead to the same result as choosing page 2: the page is shown and
    // its refresh is requested once.
    window_.invoke_open_profile_clicked();
    EXPECT_EQ(window_.get_current_page(), 2);
    EXPECT_EQ(profile_refreshes_, 1);
}

TEST_F(ShellHandlersTest, PagesOutsideTheRangeChangeNothing) {
    // These values lie just below the first page, 0, and just above the last, 4. The overlay is
    // opened first because a valid selection would close it; finding it still open shows the bad
    // index was dropped before any side effect.
    for (int page : {-1, 5}) {
        QSignalSpy changes(&window_, &MainWindow::current_page_changed);
        window_.set_settings_overlay_open(true);
        window_.invoke_page_selected(page);
        EXPECT_EQ(changes.count(), 0);
        EXPECT_TRUE(window_.get_settings_overlay_open());
    }
}

// With accounts off, a request for page 2 leaves page 0 showing with a message, and no profile
// refresh is sent for a page that did not open.
TEST_F(ShellHandlersTest, ProfileWithoutAccountsShowsTheBetaMessage) {
    window_.set_accounts_enabled(false);
    window_.invoke_page_selected(2);
    EXPECT_EQ(window_.get_current_page(), 0);
    EXPECT_TRUE(window_.get_message_visible());
    EXPECT_EQ(window_.get_message_title(), QStringLiteral("Вход в сетевой beta недоступен"));
    EXPECT_EQ(profile_refreshes_, 0);
}

TEST_F(ShellHandlersTest, MemoryIsClampedAndStoredOnlyOnChange) {
    struct Case {
        int given;
        int stored;
    };
    // The accepted range is 2 to 16: 1 rises to 2, 99 drops to 16 and 12 passes unchanged. Window
    // and store must agree on the result. The last case also leaves 12 in place for the check that
    // follows.
    for (const Case& c : {Case{1, 2}, Case{99, 16}, Case{12, 12}}) {
        window_.invoke_ram_changed(c.given);
        EXPECT_EQ(window_.get_ram_gb(), c.stored);
        EXPECT_EQ(store_->settings().ram_gb, static_cast<std::uint8_t>(c.stored));
    }
    // Created after 12 was stored, so it counts just the repeated call, which must not signal a
    // change.
    QSignalSpy changes(&window_, &MainWindow::ram_gb_changed);
    window_.invoke_ram_changed(12);
    EXPECT_EQ(changes.count(), 0);
    // Reset goes to the default of 8, which differs from the current 12 and from both ends of the
    // range.
    window_.invoke_ram_reset_clicked();
    EXPECT_EQ(window_.get_ram_gb(), 8);
    EXPECT_EQ(store_->settings().ram_gb, 8u);
}

TEST_F(ShellHandlersTest, WindowSizeNeedsAnOfferedPreset) {
    // An index is valid only against the offered list, so even 3, accepted further down, is
    // refused while the list is empty. The selection stays at its initial 1.
    window_.invoke_window_size_selected(3);  // no options offered yet
    EXPECT_EQ(window_.get_window_size_index(), 1);
    window_.set_window_size_options(std::make_shared<window::TextListModel>(
        std::vector<QString>{QStringLiteral("1000 × 600"), QStringLiteral("1200 × 700"),
                             QStringLiteral("1440 × 840"), QStringLiteral("1600 × 900")}));
    // With four entries the valid indexes are 0 to 3, so 4 is the first one past the end.
    for (int index : {-1, 4, 8}) {
        window_.invoke_window_size_selected(index);
        EXPECT_EQ(window_.get_window_size_index(), 1);
    }
    // Index 3 is the fourth entry, 1600 × 900. The store holds the size as floats, hence the
    // literals below.
    window_.invoke_window_size_selected(3);
    EXPECT_EQ(window_.get_window_size_index(), 3);
    EXPECT_EQ(store_->settings().window.width, 1600.0f);
    EXPECT_EQ(store_->settings().window.height, 900.0f);

    window_.invoke_remember_size_toggled(true);
    EXPECT_TRUE(window_.get_remember_window_size());
    EXPECT_TRUE(store_->settings().window.remember_size);
}

// A chosen preset keeps where the window is and then places it at the new size.
TEST_F(ShellHandlersTest, WindowSizePresetIsAppliedToTheWindow) {
    QWindow view;
    view.resize(1000, 600);
    // Placed before it is shown; the handler later takes the position from this window, so the
    // test waits until it is exposed.
    view.setFramePosition(QPoint(100, 80));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Registers again, this time with a view; the registration in SetUp had none, so a preset
    // could be stored but not applied to a window.
    register_shell_handlers(window_, store_, &view);
    window_.set_window_size_options(std::make_shared<window::TextListModel>(
        std::vector<QString>{QStringLiteral("1000 × 600"), QStringLiteral("1200 × 700"),
                             QStringLiteral("1440 × 840")}));
    window_.invoke_window_size_selected(2);
    // Just the presence of a position is checked. The window system may move the window, so it
    // need not be exactly (100, 80).
    EXPECT_TRUE(store_->settings().window.position.has_value());
    EXPECT_EQ(store_->settings().window.width, 1440.0f);
    // The stored size changes at once, but the window's own size may follow later, so it is polled
    // for up to 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.width() == 1440 && view.height() == 840; }, 5000))
        << view.width() << "×" << view.height();
}

TEST_F(ShellHandlersTest, SettingsChangeEndsInTheFileAndTheSavedNotice) {
    window_.invoke_minimize_on_close_toggled(true);
    EXPECT_EQ(window_.get_settings_notice_text(), QStringLiteral("Сохранение…"));
    // This second change follows before the event loop has run. The file read after the wait must
    // hold both the toggle and the 12, so neither change may be lost to the other's save.
    window_.invoke_ram_changed(12);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_.get_settings_notice_text() == QStringLiteral("Сохранено"); }, 5000))
        << window_.get_settings_notice_text().toStdString();
    EXPECT_FALSE(window_.get_settings_notice_error());
    const LoadedSettings saved = load_settings(settings_path_);
    // An empty notice means that the file loaded without a complaint.
    EXPECT_FALSE(saved.notice.has_value());
    EXPECT_EQ(saved.settings.ram_gb, 12u);
    EXPECT_TRUE(saved.settings.window.minimize_to_tray_on_close);
}

TEST_F(ShellHandlersTest, NotWritableSettingsAreNeverSaved) {
    // Swaps in a store that may not write, over the same saver, and registers the handlers again
    // so that the next change goes to it.
    store_ = std::make_shared<SettingsStore>(saver_, Settings{}, false);
    register_shell_handlers(window_, store_);
    window_.invoke_ram_changed(4);
    EXPECT_EQ(window_.get_settings_notice_text(), QStringLiteral("Файл недоступен для записи"));
    EXPECT_TRUE(window_.get_settings_notice_error());
    // The value still changes in memory, so the choice holds for the session although it can't be
    // saved.
    EXPECT_EQ(store_->settings().ram_gb, 4u);
}

// The window's remembered position and the one-time tray hint go into settings.json and come
// back on the next start.
TEST_F(ShellHandlersTest, WindowPositionAndTrayHintReachTheFile) {
    // The adapter reads and writes through the store and reports through the window's notice.
    // Default settings have neither a position nor a shown hint, which makes the later values
    // meaningful.
    const std::unique_ptr<ShellSettings> shell = make_shell_settings(store_, window_);
    EXPECT_FALSE(shell->window_position().has_value());
    EXPECT_FALSE(shell->tray_hint_shown());
    // The negative x must survive the round trip, as a window can stand partly left of the
    // screen's origin.
    shell->set_window_position(QPoint(-20, 40));
    shell->set_tray_hint_shown();
    shell->request_save();
    EXPECT_EQ(window_.get_settings_notice_text(), QStringLiteral("Сохранение…"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_.get_settings_notice_text() == QStringLiteral("Сохранено"); }, 5000));

    const LoadedSettings saved = load_settings(settings_path_);
    ASSERT_TRUE(saved.settings.window.position.has_value());
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(*saved.settings.window.position, (WindowPosition{-20, 40}));
    EXPECT_TRUE(saved.settings.window.tray_hint_shown);
    // Stands for the next start: a new store is built from what was read back from the file, not
    // from the store that was changed above.
    const auto next_store = std::make_shared<SettingsStore>(saver_, saved.settings, true);
    const std::unique_ptr<ShellSettings> next = make_shell_settings(next_store, window_);
    EXPECT_EQ(next->window_position(), QPoint(-20, 40));
    EXPECT_TRUE(next->tray_hint_shown());
}

// Start-up copies an existing settings.json into the settings page.
TEST(StartUpSettingsTest, SavedSettingsAreShownInTheWindow) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const std::filesystem::path path = std::filesystem::path(data.path().toStdString()) / "settings.json";
    struct Case {
        const char* text;
        int ram_gb;
        int size_index;
        bool remember, on_play, on_close;
        const char* notice;
    };
    // The first file has version 2 and all its values are taken; 1920 by 1080 selects index 5. The
    // second has no version: its memory of 4 is kept, but the same size leaves the index at 1, and
    // the missing switches take their defaults. The third has version 3, so its 12 is ignored in
    // favour of the default 8 and the notice says the file can't be written.
    const Case cases[] = {
        {R"({"version": 2, "ram_gb": 12, "window": {"width": 1920.0, "height": 1080.0, "remember_size": true,
            "minimize_to_tray_on_play": false, "minimize_to_tray_on_close": true}})",
         12, 5, true, false, true, "Сохранено"},
        {R"({"ram_gb": 4, "window": {"width": 1920.0, "height": 1080.0}})", 4, 1, false, true, false, "Сохранено"},
        {R"({"version": 3, "ram_gb": 12})", 8, 1, false, true, false, "Файл недоступен для записи"},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the load. Truncation removes what the previous case wrote.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        // A new window for each case, so no value carries over from the one before.
        MainWindow window;
        copy_settings_into_window(window, load_settings(path));
        EXPECT_EQ(window.get_ram_gb(), c.ram_gb) << c.text;
        EXPECT_EQ(window.get_window_size_index(), c.size_index) << c.text;
        EXPECT_EQ(window.get_remember_window_size(), c.remember) << c.text;
        EXPECT_EQ(window.get_minimize_to_tray_on_play(), c.on_play) << c.text;
        EXPECT_EQ(window.get_minimize_to_tray_on_close(), c.on_close) << c.text;
        EXPECT_EQ(window.get_settings_notice_text(), QString::fromUtf8(c.notice)) << c.text;
    }
}

TEST_F(ShellHandlersTest, ClosingThePanelClearsItAndResetsFocus) {
    // Set up before the call, so that it can prove focus is reset exactly once even though the
    // panel was not open.
    QSignalSpy focus(&window_, &MainWindow::focus_reset_requested);
    window_.set_panel_text_input(QStringLiteral("текст"));
    window_.invoke_panel_closed();  // already closed: still cleared
    EXPECT_FALSE(window_.get_panel_open());
    EXPECT_TRUE(window_.get_panel_text_input().isEmpty());
    EXPECT_EQ(focus.count(), 1);
}

}  // namespace
}  // namespace veltra::app
