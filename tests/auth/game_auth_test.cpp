// The game side's requests through the account worker.

#include "auth/game_auth.h"

#include <gtest/gtest.h>

#include "account_world.h"

namespace veltra::auth::test {
namespace {

using nlohmann::json;

constexpr const char* kGameAuthEmail = "gamer@veltra.example";
constexpr const char* kGameAuthPassword = "correct-horse";

// Builds a new request for each call, because request_game_authorisation is handed the request as
// a temporary or by move.
GameAuthRequest identity() { return GameAuthRequest{GameAuthRequest::FetchIdentity{}}; }
GameAuthRequest permit() { return GameAuthRequest{GameAuthRequest::FetchPermit{"veltra-main"}}; }

using GameAuth = AccountWorldTest;

// With nobody signed in, the worker must answer both kinds of request from its own state. The
// final count covers all paths on the host, so even a health probe would fail the test.
TEST_F(GameAuth, SignedOutAnswersSessionRequiredWithoutTraffic) {
    start_worker();
    for (auto request : {identity(), permit()}) {
        auto answer = request_game_authorisation(service_, std::move(request));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), (Error{"veltra_session_required", "Нет действующей сессии Veltra. Войдите в лаунчер.", true}));
    }
    EXPECT_EQ(world_->server().request_count(host_), 0u);
}

// A service that was disabled from the start and one whose worker has been shut down must give the
// same local error, so the game side need not tell them apart.
TEST_F(GameAuth, WorkerGoneOrDisabled) {
    auto disabled = request_game_authorisation(AccountService::disabled(), identity());
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(), local_error("Служба сессии Veltra недоступна."));

    start_worker();
    service_.shutdown();
    auto ended = request_game_authorisation(service_, identity());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), local_error("Служба сессии Veltra недоступна."));
}

// Follows the whole chain on one session: identity, then a permit, then a proof that uses the
// permit. The health count stays at 1 from the first step to the last.
TEST_F(GameAuth, IdentityPermitAndProof) {
    api_->add_account(kGameAuthEmail, "Gamer_1", kGameAuthPassword);
    start_worker();
    sign_in(kGameAuthEmail, kGameAuthPassword);

    auto answer = request_game_authorisation(service_, identity());
    ASSERT_TRUE(answer) << answer.error().message;
    auto parsed = parse_identity_json(*answer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->nickname, "Gamer_1");
    EXPECT_EQ(calls("/health"), 1u);

    auto granted = request_game_authorisation(service_, permit());
    ASSERT_TRUE(granted) << granted.error().message;
    // The permit is taken from the previous answer, so the order of the two requests matters. A
    // missing or non-text permit makes the JSON access throw, which fails the test.
    GameAuthRequest::Prove prove{"veltra-main", "c1", "ch1", "n1", "spk", "cpk",
                                 SecretText(granted->at("permit").get<std::string>())};
    auto proof = request_game_authorisation(service_, GameAuthRequest{std::move(prove)});
    ASSERT_TRUE(proof) << proof.error().message;
    EXPECT_TRUE(proof->contains("proof"));
    EXPECT_EQ(calls("/health"), 1u);  // permit and proof skip the probe
}

TEST_F(GameAuth, HealthMustAnnounceVersionOne) {
    api_->add_account(kGameAuthEmail, "Gamer_1", kGameAuthPassword);
    start_worker();
    sign_in(kGameAuthEmail, kGameAuthPassword);
    const Error unavailable{"game_auth_unavailable",
                            "На backend нет Veltra Game Auth API v1. Запустите обновлённую серверную часть.", false};
    // Only the integer 1 will do: 1.0 is a floating-point number in JSON terms here, "1" is text,
    // 2 is another version and {} announces none.
    for (const char* health : {R"({"game_auth_api":1.0})", R"({"game_auth_api":"1"})", R"({"game_auth_api":2})", R"({})"}) {
        api_->queue_answer("/health", 200, health);
        auto answer = request_game_authorisation(service_, identity());
        ASSERT_FALSE(answer) << health;
        EXPECT_EQ(answer.error(), unavailable) << health;
    }
    // A probe whose answer is cut off must give the plain server-unavailable error, not the one
    // for a host that answers without the right version.
    devserver::Fault cut;
    cut.cut_after = 0;
    cut.times = 1;
    world_->server().set_fault(host_, "/api/health", cut);
    auto answer = request_game_authorisation(service_, identity());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), server_unavailable_error());
}

TEST_F(GameAuth, BusyWorkerAnswersNetworkAfterTheLimit) {
    api_->add_account(kGameAuthEmail, "Gamer_1", kGameAuthPassword);
    start_worker();
    devserver::Fault slow;
    // The login answer is held for 1500 ms while the permit request waits at most 300 ms, so the
    // permit runs out of time with the worker still busy.
    slow.response_delay = std::chrono::milliseconds(1500);
    world_->server().set_fault(host_, "/api/v1/login", slow);
    submit(AccountRequest::Login{kGameAuthEmail, SecretText(std::string(kGameAuthPassword))}, kScreenLogin);
    auto answer = request_game_authorisation(service_, permit(), std::chrono::milliseconds(300));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), server_unavailable_error());
    events_.next_as<AccountEvent::SignedIn>();  // the worker carries on
}

}  // namespace
}  // namespace veltra::auth::test
