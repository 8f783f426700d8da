#include "news_ui/news_handler.h"

#include <gtest/gtest.h>

#include "handler_fixture.h"
#include "news/download.h"
#include "testing/world.h"

namespace veltra::news_ui {
namespace {

using devserver::Fault;

class NewsHandlerTest : public app::test_support::HandlerTest<test::WorldTest> {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        register_news_handler(window_, workers_, news::news_url(), test::make_curl_hook(world));
    }

    static std::string host() {
        const std::string rest = news::news_url().substr(8);
        return rest.substr(0, rest.find('/'));
    }

    /// Refreshes and waits until the result is shown.
    void refresh_and_wait() {
        window_.news_refresh_requested();
        ASSERT_TRUE(window_.get_news_loading());
        wait_until([&] { return !window_.get_news_loading(); }, 20000);
        ASSERT_FALSE(window_.get_news_loading());
    }

    [[nodiscard]] QStringList titles() const {
        QStringList out;
        for (const auto& row : window_.get_news_posts()->rows()) out << row.title;
        return out;
    }
};

TEST_F(NewsHandlerTest, ShowsTheServersFeed) {
    refresh_and_wait();
    EXPECT_EQ(titles().size(), 8);
    EXPECT_EQ(titles().mid(0, 2), (QStringList{QStringLiteral("Локальный мир Veltra"), QStringLiteral("Сборка 1.0.2")}));
    EXPECT_EQ(window_.get_news_error(), QString());
    const auto& rows = window_.get_news_posts()->rows();
    EXPECT_EQ(rows[0].url, QStringLiteral("https://content.veltra.example/posts/local-world"));
    EXPECT_EQ(rows[1].url, QString());
    EXPECT_EQ(rows[1].note_heading, QStringLiteral("Совет"));
    EXPECT_EQ(rows[2].heading, QStringLiteral(" "));
    EXPECT_EQ(rows[3].note_heading, QString());
    EXPECT_FALSE(rows[3].note.isEmpty());
}

TEST_F(NewsHandlerTest, ARefreshDuringAFetchIsDropped) {
    world.server().reset_counters();
    world.server().set_fault(host(), "/news.json", Fault::late(std::chrono::milliseconds(300)));
    window_.news_refresh_requested();
    refresh_and_wait();  // the second request finds a fetch running
    EXPECT_EQ(world.server().request_count(host(), "/news.json"), 1u);
    EXPECT_EQ(titles().size(), 8);
    EXPECT_EQ(window_.get_news_error(), QString());
}

TEST_F(NewsHandlerTest, AFailureKeepsTheShownFeedOrShowsTheBuiltinOne) {
    world.server().set_fault(host(), "/news.json", Fault::with_status(503));
    refresh_and_wait();
    EXPECT_EQ(titles().value(0), QStringLiteral("Обновление Veltra Launcher"));
    EXPECT_EQ(window_.get_news_error(), QString::fromUtf8(news::kNewsFailureNotice));

    world.server().clear_faults();
    refresh_and_wait();
    EXPECT_EQ(titles().value(0), QStringLiteral("Локальный мир Veltra"));
    EXPECT_EQ(window_.get_news_error(), QString());

    world.server().set_fault(host(), "/news.json", Fault::with_status(302));
    refresh_and_wait();
    EXPECT_EQ(titles().value(0), QStringLiteral("Локальный мир Veltra"));
    EXPECT_EQ(window_.get_news_error(), QString::fromUtf8(news::kNewsFailureNotice));
}

}  // namespace
}  // namespace veltra::news_ui
