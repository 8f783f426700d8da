#include "game/download/http_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include "download_world.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using testing::DownloadWorldTest;

class NullSink final : public HttpSink {
public:
    bool on_head(const HttpHead&) override { return true; }
    bool on_body(std::string_view piece) override {
        received += piece.size();
        return true;
    }
    std::size_t received = 0;
};

// The request limit covers the whole exchange: a server that sends its headers and then
// keeps the body back fails the request when the limit runs out, not when the server gives up.
TEST_F(DownloadWorldTest, RequestLimitEndsAnExchangeThatStalls) {
    world.site(kHost).put_file("/held.jar", std::string(1000, 'x'));
    devserver::Fault held;
    held.body_delay = 10s;
    world.server().set_fault(kHost, "/held.jar", held);

    HttpSettings settings = game_download_settings();
    EXPECT_EQ(settings.request_timeout, 180s);
    settings.request_timeout = 1s;
    auto engine = HttpEngine::create(settings, test::make_curl_hook(world));
    ASSERT_TRUE(engine);
    NullSink sink;
    const auto started = std::chrono::steady_clock::now();
    const HttpResult result =
        (*engine)->get(std::string("https://") + kHost + "/held.jar", {}, sink, [] { return false; });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.outcome, HttpOutcome::Failed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(sink.received, 0u);
    EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace veltra::game
