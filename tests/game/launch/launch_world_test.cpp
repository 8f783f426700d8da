// The launch from end to end in the local world: an installed world client, the built-in
// bootstrap and auth mod, the stand-in game under Xvfb taking the launch identity over the
// game link and proving itself to the world's game server with a proof of the account API.

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devserver/game_server.h"
#include "devserver/services/account_api.h"
#include "game/folder_names.h"
#include "game/launch/game_auth.h"
#include "game/launch/launch.h"
#include "installed_client.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::game {
namespace launch_world_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEmail = "launch@veltra.example";

// The account worker's answers to the game requests, from the world's account API itself.
struct SignedInPlayer {
    // Registers the account and logs in against the same in-process API, so the token kept here
    // authorises the requests service() makes later.
    SignedInPlayer() {
        api.add_account(kEmail, "Player_1", "secret-password");
        const auto login = api.handle("POST", "/v1/login", json{{"email", kEmail}, {"password", "secret-password"}}.dump(), "");
        token = json::parse(login.body, nullptr, false).value("access_token", "");
    }

    // Turns each kind of game request into a call on the in-process account API. The returned
    // function holds `this`, so the player must outlive the launch that uses it.
    GameAuthService service() {
        return [this](const auth::GameAuthRequest& request) -> auth::GameAuthAnswer {
            devserver::AccountApiService::Answer answer;
            if (std::holds_alternative<auth::GameAuthRequest::FetchIdentity>(request.value)) {
                answer = api.handle("GET", "/v1/game/identity", "", token);
            } else if (const auto* permit = std::get_if<auth::GameAuthRequest::FetchPermit>(&request.value)) {
                answer = api.handle("POST", "/v1/game/permit", json{{"server_id", permit->server_id}}.dump(), token);
            } else {
                // With the two other kinds ruled out, std::get takes the remaining one and would
                // throw on a kind added later without a branch here.
                const auto& prove = std::get<auth::GameAuthRequest::Prove>(request.value);
                answer = api.handle("POST", "/v1/game/prove",
                                    json{{"server_id", prove.server_id},
                                         {"connection_id", prove.connection_id},
                                         {"challenge_id", prove.challenge_id},
                                         {"nonce", prove.nonce},
                                         {"server_public_key", prove.server_public_key},
                                         {"client_public_key", prove.client_public_key},
                                         {"permit", prove.permit.str()}}
                                        .dump(),
                                    token);
            }
            // A status other than 200 becomes a "refused" error with the raw answer body as its
            // message; a 200 body is handed on as parsed JSON.
            if (answer.status != 200) return tl::unexpected(auth::Error{"refused", answer.body, false});
            return json::parse(answer.body);
        };
    }

    devserver::AccountApiService api{"accounts.launch-world.test"};
    std::string token;
};

TEST(LaunchWorld, InstalledClientStartsAndProvesItself) {
    SignedInPlayer player;
    // The game server is given the very API object that answers the launch's requests, so permits,
    // proofs and admissions all meet in one account state.
    devserver::GameServerStandIn server{player.api};
    ASSERT_TRUE(server.start().has_value());
    veltra::test::WorldOptions options;
    options.game_asset_objects = 12;
    veltra::test::World world(std::move(options));
    ASSERT_TRUE(world.ok());
    veltra::test::TempDir dir;
    // Cyrillic letters and a space in the root make the install and the launch cope with a path
    // that is not plain ASCII.
    const fs::path root = dir.path() / "Игры Вельтра";
    auto plan = testing::install_world_client(world, root);
    ASSERT_TRUE(plan) << plan.error().message;

    const json identity = json::parse(player.api.handle("GET", "/v1/game/identity", "", player.token).body);
    // The address needs the port of the running server, so server.start() has to come before this.
    PreparedLaunch prepared{*plan, *validate_game_identity(identity),
                            GameAuthConfig{1, "veltramine", "127.0.0.1:" + std::to_string(server.port())}};
    CancelSignal cancel;
    // Guards `statuses`: the reporter may add to it on the launch's thread while up() searches it
    // on the test's.
    std::mutex mutex;
    std::vector<std::string> statuses;
    ProgressReporter reporter = [&](const ProgressUpdate& update) {
        std::lock_guard lock(mutex);
        statuses.push_back(update.status);
    };
    // launch_game blocks while the game runs, so it gets a thread of its own. The lambda borrows
    // the locals by reference; they are declared before the future, whose destructor waits for the
    // task, so they outlive it even on an early exit. `prepared` is moved from and must not be
    // used again.
    auto launch = std::async(std::launch::async, [&] {
        return launch_game(root, player.service(), std::move(prepared), cancel, reporter, LaunchSettings{});
    });
    // Up once its window showed long enough, joined once the server admitted the proof.
    const auto up = [&] {
        std::lock_guard lock(mutex);
        return std::find(statuses.begin(), statuses.end(), "Minecraft запущен") != statuses.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // The wait_for is the loop's pause, up to 200 ms a round, so the body is empty. Both signs are
    // needed: an admission at 5 s with the window status at 6 s keeps it going until 6 s. It also
    // ends at the deadline, or at once if the launch returns early.
    while ((server.outcomes().empty() || !up()) && std::chrono::steady_clock::now() < deadline &&
           launch.wait_for(200ms) != std::future_status::ready) {
    }
    // Compares the whole list, so a refusal or a second admission fails the test as well.
    EXPECT_EQ(server.outcomes(), std::vector<std::string>{"admitted Player_1"});
    // The game is still running here; without the request, get() below would wait for it to end by
    // itself.
    cancel.request_cancel();
    auto result = launch.get();
    // A cancelled launch reports an error even though the game had started and been admitted.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Cancelled, "Запуск Minecraft отменён."));
    EXPECT_TRUE(up());
    EXPECT_FALSE(fs::exists(root / "launcher-game.json"));
}

}  // namespace launch_world_test
}  // namespace veltra::game
