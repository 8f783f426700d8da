#pragma once
// The game side's identity, permit and proof requests, served by the account worker.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/account_state.h"
#include "auth/records.h"

namespace veltra::auth {

class AccountService;

/// The player's game identity as the game authorisation answers give it.
struct Identity {
    std::string user_id;
    std::string game_uuid;
    std::string nickname;
    std::int64_t skin_revision = 0;
    std::string skin_sha256;

    bool operator==(const Identity&) const = default;
};

/// An `Identity` from an object with its five members or an array of its five values.
[[nodiscard]] std::optional<Identity> parse_identity_json(const nlohmann::json& value);

/// How long the game side waits for the worker's answer.
inline constexpr std::chrono::seconds kGameAuthTimeout{35};

/// Hands a request to the account worker and blocks for its answer, at most `timeout`.
/// Worker gone: "Служба сессии Veltra недоступна."; no answer in time or the request dropped:
/// the "network" error. Any thread but the UI thread.
[[nodiscard]] GameAuthAnswer request_game_authorisation(const AccountService& service, GameAuthRequest request,
                                                        std::chrono::milliseconds timeout = kGameAuthTimeout);

/// Worker thread: answers one game request on its reply channel (posts no event itself).
void serve_game_authorisation(AccountState& state, std::uint64_t sequence, AccountRequest::GameAuthorize& request);

}  // namespace veltra::auth
