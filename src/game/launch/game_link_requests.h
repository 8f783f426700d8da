#pragma once
// What the game asks over the game link: the launch identity, once per launch, and the
// account service's proof of a game-server connection. Every answer of the account worker
// is checked against the identity the launch confirmed before anything reaches the game;
// the server permit never leaves the launcher.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/game_auth.h"
#include "auth/records.h"
#include "game/error.h"
#include "game/launch/game_link.h"
#include "support/cancel.h"

namespace veltra::auth {
class AccountService;
}

namespace veltra::game {

/// One game authorisation request to the account worker, answered within the worker's own
/// limit. Any thread.
using GameAuthService = std::function<auth::GameAuthAnswer(const auth::GameAuthRequest&)>;

/// The account worker behind `service` as a `GameAuthService`.
[[nodiscard]] GameAuthService account_game_auth(const auth::AccountService& service);

/// Sends one request through `service` while `cancel` may stop the wait
/// (`await_game_auth_service`).
[[nodiscard]] GameResult<nlohmann::json> request_game_auth(const GameAuthService& service,
                                                           const auth::GameAuthRequest& request,
                                                           const CancelSignal& cancel);

/// Whether the launch identity still waits to be handed to the game; cleared once.
struct HandoverFlag {
    std::mutex mutex;
    bool pending = true;
};

/// What the game link needs for one launch; shared by every request it serves.
struct GameLinkContext {
    GameAuthService account;
    std::string server_id;
    auth::Identity identity;  ///< the launch identity
    std::string address;      ///< the configured "host:port"
    std::shared_ptr<HandoverFlag> handover = std::make_shared<HandoverFlag>();
};

/// Clears the hand-over flag: `ConnectionAuth` "Игровая сессия уже передана." when it was
/// cleared already.
[[nodiscard]] GameResult<void> ipc_session_handover(HandoverFlag& flag);

/// Answers one request: "launch_identity" with {"game_uuid","nickname","server_address",
/// "status":"veltra_identity"} after a fresh identity check (once per launch); any other
/// operation as "prove": a permit, then the proof for the challenge, passed through when its
/// identity is the launch identity. `abandoned` is set when the link gives the request up:
/// a wait for the account worker then ends at once with `Cancelled` (`await_game_auth_service`)
/// and the worker's late answer is dropped.
[[nodiscard]] GameResult<nlohmann::json> handle_ipc_request(const GameLinkContext& context,
                                                            const Challenge& challenge,
                                                            const CancelSignal& abandoned);

/// The link's request handler over a shared context.
[[nodiscard]] GameLinkHandler game_link_handler(std::shared_ptr<const GameLinkContext> context);

}  // namespace veltra::game
