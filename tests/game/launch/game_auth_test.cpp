// The checks of what the account worker answers to the game side, and the wait for it.

#include "game/launch/game_auth.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "testing/poll.h"
#include "testing/sleeps.h"

namespace veltra::game {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Feeds hand-built JSON to the checks of identities and permit answers, then maps worker errors to
// launch errors, and last runs await_game_auth_service on calls that succeed, fail, throw or
// outlast a stop. The identity made here is the valid base that the cases alter, usually in one
// place. It deliberately has an unknown key and a UUID with one capital letter, both of which must
// be accepted. take_identity_answer has to agree with read_identity_answer on the same input and
// adds the wiping of the secret; the wait turns a worker error into the same kind as
// game_auth_error does.
json identity_json() {
    return json{{"user_id", std::string(43, 'u')},
                {"game_uuid", "0f3c5a1e-9B2d-4c7e-8a6f-1d2e3f4a5b6c"},
                {"nickname", "Steve_01"},
                {"skin_revision", -3},
                {"skin_sha256", ""},
                {"extra", true}};
}

TEST(GameAuth, IdentityRules) {
    auto fine = validate_game_identity(identity_json());
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->skin_revision, -3);
    // The record is also read from an array of its five values in their order.
    const json as_array = json::array({std::string(43, 'u'), "0f3c5a1e-9B2d-4c7e-8a6f-1d2e3f4a5b6c", "Steve_01", -3, ""});
    auto from_array = validate_game_identity(as_array);
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(*from_array, *fine);
    // Two levels of refusal: the first is for a record whose shape or types can't be read, the
    // second for one that was read but holds a value outside the rules.
    const auto malformed = game_error(GameErrorKind::ConnectionAuth, "Некорректный игровой профиль Veltra.");
    const auto broken = game_error(GameErrorKind::ConnectionAuth, "Backend вернул недопустимую игровую идентичность.");
    // The revision must be a JSON integer, so "1" and 1.0 both fail, and 9223372036854775808 is
    // 2^63, one more than a signed 64-bit number holds. An array of four values is one short.
    // Among the rule cases, a user id of 42 characters is one under the sample's 43, "g" is no
    // hexadecimal digit, and nicknames of 2 and of 17 characters are refused.
    const std::pair<std::function<void(json&)>, GameError> cases[] = {
        {[](json& v) { v["skin_revision"] = "1"; }, malformed},
        {[](json& v) { v["skin_revision"] = 1.0; }, malformed},
        {[](json& v) { v["skin_revision"] = 9223372036854775808ull; }, malformed},
        {[](json& v) { v.erase("skin_sha256"); }, malformed},
        {[](json& v) { v = json::array(); }, malformed},
        {[](json& v) { v = json::array({std::string(43, 'u'), "0f3c5a1e-9b2d-4c7e-8a6f-1d2e3f4a5b6c", "Steve_01", -3}); },
         malformed},
        {[](json& v) { v["user_id"] = std::string(42, 'u'); }, broken},
        {[](json& v) { v["game_uuid"] = "0f3c5a1e9b2d4c7e8a6f1d2e3f4a5b6c"; }, broken},
        {[](json& v) { v["game_uuid"] = "0f3c5a1e-9b2d-4c7e-8a6f-1d2e3f4a5b6g"; }, broken},
        {[](json& v) { v["nickname"] = "ab"; }, broken},
        {[](json& v) { v["nickname"] = "a-b"; }, broken},
        {[](json& v) { v["nickname"] = std::string(17, 'a'); }, broken},
    };
    for (const auto& [change, error] : cases) {
        // Built anew for each case, so one change can't carry over into the next.
        json value = identity_json();
        change(value);
        auto result = validate_game_identity(value);
        ASSERT_FALSE(result.has_value()) << value.dump();
        EXPECT_EQ(result.error(), error) << value.dump();
    }
}

TEST(GameAuth, PermitAnswersAndChanges) {
    const auth::Identity expected = *validate_game_identity(identity_json());
    EXPECT_TRUE(read_identity_answer(expected, json{{"private_test", false}, {"identity", identity_json()}}).has_value());
    // private_test must be present and exactly false: true, a missing key, the number 0 and an
    // answer that is no object are refused alike. This comes before the identity is looked at, as
    // the row with 0 and no identity shows.
    for (const json& answer : {json{{"private_test", true}, {"identity", identity_json()}},
                               json{{"identity", identity_json()}}, json{{"private_test", 0}}, json::array()}) {
        EXPECT_EQ(read_identity_answer(expected, answer).error().kind, GameErrorKind::GameConfiguration) << answer;
    }
    EXPECT_EQ(read_identity_answer(expected, json{{"private_test", false}}).error().message,
              "Сервер не вернул игровой профиль Veltra.");
    json renamed = identity_json();
    // Differs from the expected "Steve_01" by the case of one letter, which already counts as
    // another profile.
    renamed["nickname"] = "steve_01";
    EXPECT_EQ(read_identity_answer(expected, json{{"private_test", false}, {"identity", renamed}}).error(),
              game_error(GameErrorKind::VeltraSession, "Игровой профиль Veltra изменился. Запустите игру заново."));
}

// The launch keeps only who plays from its permit answer: the permit is wiped on every
// path, a refused answer included.
TEST(GameAuth, TakingTheIdentityWipesThePermitAnswer) {
    const auth::Identity expected = *validate_game_identity(identity_json());
    json renamed = identity_json();
    renamed["nickname"] = "steve_01";
    const std::string permit(43, 'P');
    // One answer is accepted; the others are refused for a private test, a missing identity and a
    // changed nickname.
    const json answers[] = {
        {{"private_test", false}, {"identity", identity_json()}, {"permit", permit}},
        {{"private_test", true}, {"identity", identity_json()}, {"permit", permit}},
        {{"private_test", false}, {"permit", permit}},
        {{"private_test", false}, {"identity", renamed}, {"permit", permit}},
    };
    for (const json& original : answers) {
        SCOPED_TRACE(original.dump());
        // Works on a copy, because the call empties its argument and the original is needed to
        // compute the expected result.
        json answer = original;
        const auto taken = take_identity_answer(expected, answer);
        EXPECT_EQ(taken, read_identity_answer(expected, original));
        // The key stays, with an empty text as its value. All four answers carry a permit, so the
        // lookup does not create one.
        EXPECT_EQ(answer["permit"], "");
        // Looking up a missing key on a JSON object that can be changed would insert it, so the
        // answer without an identity is skipped.
        if (answer.contains("identity")) {
            EXPECT_EQ(answer["identity"]["nickname"], "");
        }
    }
}

TEST(GameAuth, ErrorKinds) {
    // "network" appears twice: by itself it is a service failure, but with the unauthorized flag
    // it becomes a session error, so the flag outranks the code. A code not known here falls to
    // ConnectionAuth.
    const std::tuple<const char*, bool, GameErrorKind> cases[] = {
        {"network", false, GameErrorKind::AuthService},
        {"service_unavailable", false, GameErrorKind::AuthService},
        {"https_required", false, GameErrorKind::GameConfiguration},
        {"game_auth_unavailable", false, GameErrorKind::GameConfiguration},
        {"game_server_unconfigured", false, GameErrorKind::GameConfiguration},
        {"veltra_session_required", false, GameErrorKind::VeltraSession},
        {"network", true, GameErrorKind::VeltraSession},
        {"other", false, GameErrorKind::ConnectionAuth},
    };
    for (auto [code, unauthorized, kind] : cases) {
        EXPECT_EQ(game_auth_error(auth::Error{code, "текст", unauthorized}), game_error(kind, "текст")) << code;
    }
    // This code outranks even the flag, and its own text replaces the worker's "x", while the
    // cases above pass the text through.
    EXPECT_EQ(game_auth_error(auth::Error{"minecraft_entitlement_required", "x", true}),
              game_error(GameErrorKind::GameConfiguration,
                         "Игровой API требует обновления для запуска через Veltra Accounts."));
}

TEST(GameAuth, WaitRacesTheStop) {
    CancelSignal running;
    EXPECT_EQ(*await_game_auth_service([] { return auth::AuthResult<json>(json{{"ok", 1}}); }, running),
              (json{{"ok", 1}}));
    EXPECT_EQ(await_game_auth_service([]() -> auth::AuthResult<json> { return fail(auth::Error{"network", "нет", false}); },
                                      running)
                  .error(),
              game_error(GameErrorKind::AuthService, "нет"));
    // The thrown value is an int, not a std::exception, so catching just that class would not turn
    // it into an error.
    EXPECT_EQ(await_game_auth_service([]() -> auth::AuthResult<json> { throw 1; }, running).error().message,
              "Служба Veltra Game Auth завершилась.");

    CancelSignal stopped;
    std::thread stopper([&] {
        // Gives the wait time to begin, so that the stop arrives in the middle of it and not
        // before.
        std::this_thread::sleep_for(50ms);
        stopped.request_cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // Shared and captured by value, because the abandoned call goes on after the wait has returned
    // and must still own the flag it sets.
    const auto abandoned_ended = std::make_shared<std::atomic<bool>>(false);
    auto result = await_game_auth_service(
        [abandoned_ended] {
            // Longer than the 250 ms allowed below: a wait that stayed until the call ended would
            // take at least 300 ms, one ended by the stop about 50 ms.
            std::this_thread::sleep_for(300ms);
            abandoned_ended->store(true);
            return auth::AuthResult<json>(json(1));
        },
        stopped);
    // Joined before the first ASSERT, since leaving the test with a thread still joinable would
    // end the whole process.
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GameErrorKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    // The abandoned call ends on its own.
    EXPECT_TRUE(veltra::test::poll_until([&] { return abandoned_ended->load(); }, 10s));
}

TEST(GameAuth, WaitSleepsUntilTheStopWakesIt) {
    CancelSignal stop;
    std::promise<void> release;
    // A shared future can be copied into the call, which then waits on its own copy even after the
    // wait has given it up.
    auto released = release.get_future().share();
    std::promise<pid_t> waiter;
    auto waiter_id = waiter.get_future();
    auto result = std::async(std::launch::async, [&] {
        // Hands out the id of the thread that does the waiting, so that the sleeps counted below
        // are its own and not those of the thread running the call.
        waiter.set_value(::gettid());
        return await_game_auth_service(
            [released] {
                released.wait();
                return auth::AuthResult<json>(json(1));
            },
            stop);
    });
    const pid_t tid = waiter_id.get();
    // Once the wait has begun, nothing wakes it while the call is busy and nobody stops it.
    ASSERT_EQ(result.wait_for(100ms), std::future_status::timeout);
    std::future_status waited{};
    const auto sleeps = veltra::test::sleeps_during(tid, [&] { waited = result.wait_for(500ms); });
    ASSERT_EQ(waited, std::future_status::timeout);
    // A wait that polled every 10 ms would sleep about 50 times in this half second; two leaves
    // room for a chance wake-up.
    EXPECT_LE(sleeps, 2u) << "the wait woke " << sleeps << " times in 500 ms";
    stop.request_cancel();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the stop did not end the wait";
    EXPECT_EQ(result.get().error().kind, GameErrorKind::Cancelled);
    // The call is let go only after the cancelled result has arrived, which shows that the stop
    // ended the wait and not the end of the call.
    release.set_value();
}

}  // namespace
}  // namespace veltra::game
