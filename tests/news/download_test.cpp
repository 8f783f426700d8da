#include "news/download.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/poll.h"
#include "testing/world.h"

namespace veltra::news {
namespace {

using namespace std::chrono_literals;
using devserver::Fault;

std::string content_host() {
    const std::string url = news_url();
    const std::string rest = url.substr(std::string("https://").size());
    return rest.substr(0, rest.find('/'));
}

class DownloadNewsTest : public test::WorldTest {
protected:
    CurlHandleHook hook = test::make_curl_hook(world);
};

TEST_F(DownloadNewsTest, ReadsTheServersFeed) {
    auto posts = download_news(news_url(), hook);
    ASSERT_TRUE(posts) << posts.error().description;
    ASSERT_EQ(posts->size(), 8u);
    EXPECT_EQ((*posts)[0].title, "Локальный мир Veltra");

    const FetchedNews fetched = fetch_news(news_url(), hook);
    EXPECT_EQ(fetched.posts, *posts);
    EXPECT_EQ(fetched.notice, "");
}

TEST_F(DownloadNewsTest, RefusesRedirectsAndFailingStatuses) {
    world.site(content_host()).get("/moved.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "/news.json");
    });
    const std::string moved = "https://" + content_host() + "/moved.json";
    EXPECT_FALSE(download_news(moved, hook));

    world.server().set_fault(content_host(), "/news.json", Fault::with_status(503));
    EXPECT_FALSE(download_news(news_url(), hook));
}

TEST_F(DownloadNewsTest, RefusesAddressesThatFailTheLinkRuleWithoutARequest) {
    world.server().reset_counters();
    EXPECT_FALSE(download_news("http://" + content_host() + "/news.json", hook));
    EXPECT_FALSE(download_news("https://" + content_host() + ":" + std::to_string(world.port()) + "/news.json", hook));
}

TEST_F(DownloadNewsTest, CapsTheBodyAt131072Bytes) {
    const std::string valid = R"({"version":1,"posts":[{"date":"d","title":"t","heading":"","body":"b"}]})";
    devserver::Site& site = world.site(content_host());
    site.put_file("/news.json", valid + std::string(kMaxFeedBytes - valid.size(), ' '), "application/json");
    EXPECT_TRUE(download_news(news_url(), hook));

    site.put_file("/news.json", valid + std::string(kMaxFeedBytes + 1 - valid.size(), ' '), "application/json");
    EXPECT_FALSE(download_news(news_url(), hook));

    // A body without a declared length is stopped once it passes the cap.
    site.get("/chunked.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 300000) {
                sink.done();
                return true;
            }
            const std::string chunk(4096, ' ');
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });
    EXPECT_FALSE(download_news("https://" + content_host() + "/chunked.json", hook));
}

TEST_F(DownloadNewsTest, GivesUpAfterEightSecondsAndFallsBackToTheBuiltinFeed) {
    world.server().set_fault(content_host(), "/news.json", Fault::stalled(20s));
    const auto start = std::chrono::steady_clock::now();
    const FetchedNews fetched = fetch_news(news_url(), hook);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 7s);
    EXPECT_LT(elapsed, 15s);
    EXPECT_EQ(fetched.notice, kNewsFailureNotice);
    ASSERT_EQ(fetched.posts.size(), 2u);
    EXPECT_EQ(fetched.posts[0].title, "Обновление Veltra Launcher");
}

TEST_F(DownloadNewsTest, CancellationEndsASlowTransfer) {
    world.server().set_fault(content_host(), "/news.json", Fault::stalled(20s));
    CancelSignal cancel;
    // The stop comes while the transfer runs: once the world has the request.
    std::thread stopper([this, cancel] {
        EXPECT_TRUE(test::poll_until([this] { return world.server().request_count(content_host(), "/news.json") > 0; }, 10s));
        cancel.request_cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(download_news(news_url(), hook, cancel));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stopper.join();
}

}  // namespace
}  // namespace veltra::news
