// The operations of an installed client in the local world with the real pack and launch: the
// background pack check while the pack is current, when a new version is published, in an
// outage and on a missing manifest; and Play with a signed-in account worker through the real
// launch of the stand-in game, up to the running game and back once it ends.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/account_service.h"
#include "auth/form_rules.h"
#include "auth/records.h"
#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "devserver/game_server.h"
#include "devserver/services/account_api.h"
#include "devserver/services/modpack.h"
#include "game/controller/operation_flow.h"
#include "game/files/layout.h"
#include "game/folder_names.h"
#include "game/launch/game_process.h"
#include "game/pack/pack_transaction.h"
#include "client_world.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::game {
namespace operation_world_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must equal the status the pack check reports, character for character: run compares each
// received status with it, and any difference counts as leaving the background.
constexpr const char* kPackCheckStatus = "Проверка обновлений модпака";

veltra::test::WorldOptions small_client_world() {
    veltra::test::WorldOptions options;
    options.game_asset_objects = 12;
    return options;
}

class OperationWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.ok());
        veltra::test::use_data_folders(dir / "home");
        ::unsetenv("VELTRA_GAME_ROOT");
        services.hook = veltra::test::make_curl_hook(world);
        game_root = root;
        // The world's server keeps ownership; the cast yields null when the service is absent or
        // of another type. The tests use this pointer to publish versions and inject manifest
        // faults.
        modpack = dynamic_cast<devserver::ModpackService*>(world.server().find_service("modpack"));
        ASSERT_NE(modpack, nullptr);
        testing::publish_pinned_neoforge(world);
    }

    /// Runs the request to its end and evaluates it as the controller does.
    OperationReport run(GameOperation operation, std::int32_t previous_state = client_state::kReady,
                        const CancelSignal& cancel = {}) {
        OperationRequest request{std::move(operation), previous_state, "Прежний статус"};
        {
            // Each run starts with an empty list, so seen() returns only the last run's statuses.
            // The lock also covers a progress callback that arrives from another thread.
            std::lock_guard lock(mutex);
            statuses.clear();
        }
        OperationContext context{request, game_root, cancel,
                                 [this](const ProgressUpdate& update) {
                                     std::lock_guard lock(mutex);
                                     statuses.push_back(update.status);
                                 },
                                 pool};
        auto result = run_game_operation(context, services);
        // A background check stays in the background while it shows nothing but its own status.
        bool quiet = true;
        {
            std::lock_guard lock(mutex);
            // One foreign status turns quiet false for good, while a run that reports nothing
            // stays quiet.
            for (const auto& status : statuses) quiet = quiet && status == kPackCheckStatus;
        }
        // Read before request is handed over by move below, since function arguments are evaluated
        // in no fixed order. Only a PackPoll can pass true, so an Install never counts as a
        // background check here.
        const bool poll = request.operation.kind == OperationKind::PackPoll;
        return evaluate_operation(std::move(request), std::move(result), game_root, context.folder_changed,
                                  poll && quiet);
    }

    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return statuses;
    }

    // Members are built in this order and destroyed in reverse: world outlives the services whose
    // hook was made from it, and dir exists before root is derived from it.
    veltra::test::World world{small_client_world()};
    veltra::test::TempDir dir;
    fs::path root = dir / "game";
    GameRoot game_root;
    OperationServices services;
    TaskPool pool;
    devserver::ModpackService* modpack = nullptr;
    std::mutex mutex;
    std::vector<std::string> statuses;
};

// The steps share one game folder and build on each other: 1.0.0 is installed, 1.1.0 replaces it,
// and the outage and the missing manifest are then tried against 1.1.0. Reordering them changes
// the expected texts.
TEST_F(OperationWorldTest, BackgroundCheckOfAnInstalledPack) {
    const auto installed = run(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;
    ASSERT_EQ(installed.result->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");

    // Current: nothing but the check's own status, the state comes back ready.
    const auto current = run(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(current.result) << current.result.error().message;
    EXPECT_TRUE(current.stayed_background);
    EXPECT_EQ(current.result->client_state, client_state::kReady);
    EXPECT_EQ(current.result->pack_notice, "Сборка 1.0.0 актуальна. Повторная загрузка не требуется.");
    EXPECT_EQ(current.result->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");

    // A new version: the check comes to the front with its downloads and installs it.
    modpack->publish("1.1.0");
    const auto surfaced = run(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(surfaced.result) << surfaced.result.error().message;
    EXPECT_FALSE(surfaced.stayed_background);
    const auto shown = seen();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& s) { return s != kPackCheckStatus; }));
    EXPECT_EQ(surfaced.result->client_state, client_state::kReady);
    EXPECT_EQ(surfaced.result->status_text, "Сборка 1.1.0 · Minecraft 1.21.1 · NeoForge 21.1.266");
    EXPECT_EQ(surfaced.result->pack_notice, "Сборка 1.1.0 установлена и проверена. Готово к игре.");

    // An outage with the pack intact: the offline notice is the result, the client stays ready.
    modpack->fail_manifest(503);
    const auto offline = run(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(offline.result) << offline.result.error().message;
    // A 503 ends as a completed operation with the installed pack verified, in contrast to the 404
    // below, which ends as an Invalid error.
    EXPECT_EQ(offline.reason, "operation_completed");
    EXPECT_EQ(offline.result->client_state, client_state::kReady);
    EXPECT_EQ(offline.result->pack_notice,
              "Сервер обновлений недоступен. Установленная сборка 1.1.0 проверена; доступна игра.");

    // A missing manifest: a quiet failure that keeps the window's state and the pack.
    modpack->fail_manifest(404);
    const auto missing = run(GameOperation::of(OperationKind::PackPoll));
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().kind, GameErrorKind::Invalid);
    EXPECT_TRUE(missing.stayed_background);
    EXPECT_TRUE(missing.keep_previous);
    EXPECT_FALSE(missing.open_notice);
    EXPECT_FALSE(missing.open_settings);
    EXPECT_FALSE(missing.folder_texts);
    // The receipt is read from the game folder, so this checks the disk and not just the report.
    // The outer value tells whether the read worked, the inner one whether a receipt was found.
    const auto receipt = read_installed_pack(root);
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ((*receipt)->manifest.version, "1.1.0");

    // The fault stays in force until cleared. The next check then finds 1.1.0 current, so the
    // failed attempt left nothing that forces a new download.
    modpack->clear_fault();
    const auto back = run(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(back.result) << back.result.error().message;
    EXPECT_EQ(back.result->pack_notice, "Сборка 1.1.0 актуальна. Повторная загрузка не требуется.");
}

/// A signed-in account worker against the world's account API, and the game server that
/// admits its players.
class SignedInWorker {
public:
    // The account has to exist before the login is sent. The worker is started in the body because
    // its callback uses mutex, changed and signed_in, which are declared after service and would
    // not exist yet in its initializer. Construction does not wait for the login to succeed;
    // wait_signed_in does.
    SignedInWorker() {
        accounts.api->add_account(kEmail, "Road_Player", "road-password");
        service = auth::start_account_worker({accounts.base, veltra::test::make_curl_hook(*accounts.world),
                                              [this](std::uint64_t, bool, auth::AccountEvent event) {
                                                  std::lock_guard lock(mutex);
                                                  // Once set, the flag stays set, so an event that
                                                  // follows SignedIn cannot erase it before the waiter
                                                  // looks.
                                                  signed_in = signed_in ||
                                                              std::holds_alternative<auth::AccountEvent::SignedIn>(
                                                                  event.value);
                                                  changed.notify_all();
                                              },
                                              nullptr});
        const std::uint64_t sequence = service.next_sequence();
        (void)service.send(auth::AccountEnvelope{
            auth::AccountRequest{auth::AccountRequest::Login{kEmail, auth::SecretText(std::string("road-password"))}},
            sequence, auth::kScreenLogin});
    }
    // The worker is shut down while mutex and changed still exist for its callback; as members
    // declared after service, they are destroyed before it. The saved session is deleted
    // afterwards so that it does not outlast the test.
    ~SignedInWorker() {
        service.shutdown();
        (void)auth::delete_saved_session(auth::credential_target(accounts.base));
    }
    SignedInWorker(const SignedInWorker&) = delete;
    SignedInWorker& operator=(const SignedInWorker&) = delete;

    // The predicate is checked before waiting, so a sign-in that already happened is not missed.
    // Returns false when 20 seconds pass without one.
    bool wait_signed_in() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return signed_in; });
    }

    static constexpr const char* kEmail = "play@veltra.example";
    veltra::test::AccountApiWorld accounts = veltra::test::make_account_api_world("p");
    auth::AccountService service;
    std::mutex mutex;
    std::condition_variable changed;
    bool signed_in = false;
};

TEST_F(OperationWorldTest, PlayStartsTheGameAndComesBackWhenItEnds) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the game window needs an X display";
    SignedInWorker player;
    ASSERT_TRUE(player.wait_signed_in());
    // Declared after player because it works on that player's account API and has to be destroyed
    // first.
    devserver::GameServerStandIn server(*player.accounts.api);
    ASSERT_TRUE(server.start().has_value());
    const fs::path config = dir / "game-auth.json";
    // Written after start because the port comes from the running server. The temporary stream
    // closes at the end of the statement, so the file is complete before the environment variable
    // points to it.
    std::ofstream(config) << nlohmann::json{{"format", 1},
                                            {"server_id", "veltramine"},
                                            {"address", "127.0.0.1:" + std::to_string(server.port())}}
                                 .dump();
    ::setenv("VELTRA_GAME_AUTH_CONFIG", config.c_str(), 1);
    services.account = player.service;
    services.update_check_limit = 2s;

    const auto installed = run(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;
    // The game runs a while after its window shows, then ends by itself.
    std::ofstream(game_dir(root) / "veltra-standin.properties") << "exit_after_ms=4000\n";

    // Returns after the game has ended, so the statuses cover the running phase while the report
    // holds the final state. The variable is removed before the checks that follow, since a fatal
    // failure there leaves the test at once.
    const auto played = run(GameOperation::play(2));
    ::unsetenv("VELTRA_GAME_AUTH_CONFIG");
    ASSERT_TRUE(played.result) << played.result.error().message;
    const auto shown = seen();
    const auto started = std::find(shown.begin(), shown.end(), "Minecraft запущен");
    EXPECT_NE(started, shown.end());
    // The whole list is compared: exactly one outcome, under the player name given to add_account
    // and not the e-mail used to log in.
    EXPECT_EQ(server.outcomes(), std::vector<std::string>{"admitted Road_Player"});
    EXPECT_EQ(played.reason, "operation_completed");
    EXPECT_EQ(played.result->client_state, client_state::kReady);
    EXPECT_EQ(played.result->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");
    // The marker must not remain in the game folder once the game has ended.
    EXPECT_FALSE(fs::exists(root / kGameMarkerName));
}

}  // namespace operation_world_test
}  // namespace veltra::game
