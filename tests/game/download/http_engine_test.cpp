#include "game/download/http_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_world.h"
#include "testing/poll.h"
#include "testing/sleeps.h"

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

// Serves /held.jar on `host` with its headers at once and its body 10 s later.
void hold_body(test::World& world, const std::string& host) {
    world.site(host).put_file("/held.jar", std::string(1000, 'x'));
    devserver::Fault held;
    held.body_delay = 10s;
    world.server().set_fault(host, "/held.jar", held);
}

// The request limit covers the whole exchange: a server that sends its headers and then
// keeps the body back fails the request when the limit runs out, not when the server gives up.
TEST_F(DownloadWorldTest, RequestLimitEndsAnExchangeThatStalls) {
    hold_body(world, kHost);

    HttpSettings settings = game_download_settings();
    EXPECT_EQ(settings.request_timeout, 180s);
    EXPECT_EQ(settings.connections_per_host, 4);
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

// The threads of this process.
std::set<pid_t> own_threads() {
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return threads;
}

// A stalled exchange wakes the engine's thread for nothing; the stop's `wake` ends it at once.
TEST_F(DownloadWorldTest, AStopWakesTheEngineOfAStalledExchange) {
    hold_body(world, kHost);
    // The world starts threads of its own: once they are all there, the engine's is the new one.
    auto before = own_threads();
    for (int quiet = 0, looks = 0; quiet < 6 && looks < 200; ++looks) {
        std::this_thread::sleep_for(50ms);
        auto now = own_threads();
        quiet = now == before ? quiet + 1 : 0;
        before = std::move(now);
    }
    auto engine = HttpEngine::create(game_download_settings(), test::make_curl_hook(world));
    ASSERT_TRUE(engine);
    std::vector<pid_t> started;
    for (pid_t tid : own_threads()) {
        if (!before.contains(tid)) started.push_back(tid);
    }
    ASSERT_EQ(started.size(), 1u) << "the engine's thread is not the one new thread";
    std::atomic<bool> stop{false};
    NullSink sink;
    // The engine's thread is the one whose sleeps count.
    veltra::test::WaitingCall<HttpResult> call{
        started[0], std::async(std::launch::async, [&] {
            return (*engine)->get(std::string("https://") + kHost + "/held.jar", {}, sink,
                                  [&] { return stop.load(); });
        })};
    ASSERT_TRUE(veltra::test::poll_until(
        [&] { return world.server().request_count(kHost, "/held.jar") > 0; }, 10s))
        << "the request never arrived";
    const auto stop_the_exchange = [&] {
        stop = true;
        (*engine)->wake();
    };
    EXPECT_EQ(veltra::test::stop_alone_wakes(call, stop_the_exchange), "");
    EXPECT_EQ(call.result.get().outcome, HttpOutcome::Stopped);
}

// The limit runs from the first hop to the end of the body: hops that each answer well within
// it do not get a fresh limit after every redirect.
TEST_F(DownloadWorldTest, RequestLimitSpansEveryRedirectHop) {
    testing::serve_redirect_chain(world, kHost);
    for (int hop = 0; hop <= 4; ++hop) {
        world.server().set_fault(kHost, "/hop/" + std::to_string(hop), devserver::Fault::late(400ms));
    }

    HttpSettings settings = game_download_settings();
    settings.request_timeout = 1s;
    auto engine = HttpEngine::create(settings, test::make_curl_hook(world));
    ASSERT_TRUE(engine);
    NullSink sink;
    const HttpResult result =
        (*engine)->get(std::string("https://") + kHost + "/hop/4", {}, sink, [] { return false; });
    EXPECT_EQ(result.outcome, HttpOutcome::Failed) << "received " << sink.received << " bytes";
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    EXPECT_EQ(sink.received, 0u);
    EXPECT_EQ(world.server().request_count(kHost, "/hop/0"), 0u);
}

}  // namespace
}  // namespace veltra::game
