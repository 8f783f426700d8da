#include "app/shell_handlers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace veltra::app {
namespace {

using window::MainWindow;

// The window with the shell's handlers, and recorders for the refresh callbacks they invoke.
class ShellHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_shell_handlers(window_, store_);
        window_.on_news_refresh_requested([this] { ++news_refreshes_; });
        window_.on_profile_refresh_requested([this] { ++profile_refreshes_; });
        window_.on_addons_action([this](const QString& action, const QString& argument) {
            if (action == QStringLiteral("refresh") && argument.isEmpty()) ++addons_refreshes_;
        });
    }

    MainWindow window_;
    standin::SettingsStore store_;
    int news_refreshes_ = 0;
    int profile_refreshes_ = 0;
    int addons_refreshes_ = 0;
};

TEST_F(ShellHandlersTest, PageSelectionOpensAndRefreshesThePage) {
    window_.set_settings_overlay_open(true);
    window_.set_addons_drop_hover(true);
    window_.invoke_page_selected(3);
    EXPECT_EQ(window_.get_current_page(), 3);
    EXPECT_FALSE(window_.get_settings_overlay_open());
    EXPECT_FALSE(window_.get_addons_drop_hover());
    window_.invoke_page_selected(3);  // the shown page again: a refresh
    EXPECT_EQ(addons_refreshes_, 2);
    window_.invoke_page_selected(4);
    EXPECT_EQ(news_refreshes_, 1);
    window_.invoke_open_profile_clicked();
    EXPECT_EQ(window_.get_current_page(), 2);
    EXPECT_EQ(profile_refreshes_, 1);
}

TEST_F(ShellHandlersTest, PagesOutsideTheRangeChangeNothing) {
    for (int page : {-1, 5}) {
        QSignalSpy changes(&window_, &MainWindow::current_page_changed);
        window_.set_settings_overlay_open(true);
        window_.invoke_page_selected(page);
        EXPECT_EQ(changes.count(), 0);
        EXPECT_TRUE(window_.get_settings_overlay_open());
    }
}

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
    for (const Case& c : {Case{1, 2}, Case{99, 16}, Case{12, 12}}) {
        window_.invoke_ram_changed(c.given);
        EXPECT_EQ(window_.get_ram_gb(), c.stored);
        EXPECT_EQ(store_.current->ram_gb, c.stored);
    }
    QSignalSpy changes(&window_, &MainWindow::ram_gb_changed);
    window_.invoke_ram_changed(12);
    EXPECT_EQ(changes.count(), 0);
    window_.invoke_ram_reset_clicked();
    EXPECT_EQ(window_.get_ram_gb(), 8);
    EXPECT_EQ(store_.current->ram_gb, 8);
}

TEST_F(ShellHandlersTest, WindowSizeNeedsAnOfferedPreset) {
    window_.invoke_window_size_selected(3);  // no options offered yet
    EXPECT_EQ(window_.get_window_size_index(), 1);
    window_.set_window_size_options(std::make_shared<window::TextListModel>(
        std::vector<QString>{QStringLiteral("1000 × 600"), QStringLiteral("1200 × 700"),
                             QStringLiteral("1440 × 840"), QStringLiteral("1600 × 900")}));
    for (int index : {-1, 4, 8}) {
        window_.invoke_window_size_selected(index);
        EXPECT_EQ(window_.get_window_size_index(), 1);
    }
    window_.invoke_window_size_selected(3);
    EXPECT_EQ(window_.get_window_size_index(), 3);
    EXPECT_EQ(store_.current->width, 1600.0f);
    EXPECT_EQ(store_.current->height, 900.0f);

    window_.invoke_remember_size_toggled(true);
    EXPECT_TRUE(window_.get_remember_window_size());
    EXPECT_TRUE(store_.current->remember_size);
}

TEST_F(ShellHandlersTest, ClosingThePanelClearsItAndResetsFocus) {
    QSignalSpy focus(&window_, &MainWindow::focus_reset_requested);
    window_.set_panel_text_input(QStringLiteral("текст"));
    window_.invoke_panel_closed();  // already closed: still cleared
    EXPECT_FALSE(window_.get_panel_open());
    EXPECT_TRUE(window_.get_panel_text_input().isEmpty());
    EXPECT_EQ(focus.count(), 1);
}

}  // namespace
}  // namespace veltra::app
