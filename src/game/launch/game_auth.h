#pragma once
// The game side's half of a game authorisation request: waiting for the account worker's
// answer while the operation may be stopped, the kinds of its errors, and the checks of the
// identity that comes back before anything of it reaches the game.

#include <functional>

#include <nlohmann/json.hpp>

#include "auth/error.h"
#include "auth/game_auth.h"
#include "game/error.h"
#include "support/cancel.h"

namespace veltra::game {

/// One prepared request to the account worker: blocks for its answer (at most the worker's
/// own limit) and gives the service's JSON answer or the account error.
using GameAuthCall = std::function<auth::AuthResult<nlohmann::json>()>;

/// Runs `call` on a thread of its own and waits for it or for `cancel`: `Cancelled` "Операция
/// отменена. Загруженные части сохранены." when stopped (the answer is then dropped),
/// `AuthService` "Служба Veltra Game Auth завершилась." when the call gave no answer, else
/// the answer or `game_auth_error` of the account error.
[[nodiscard]] GameResult<nlohmann::json> await_game_auth_service(GameAuthCall call, const CancelSignal& cancel);

/// The `GameError` of an account error, its kind chosen by code and `unauthorized`.
[[nodiscard]] GameError game_auth_error(auth::Error error);

/// Reads and checks an identity: `ConnectionAuth` "Некорректный игровой профиль Veltra." for
/// a value that is not one, "Backend вернул недопустимую игровую идентичность." when a rule
/// of its fields is broken.
[[nodiscard]] GameResult<auth::Identity> validate_game_identity(const nlohmann::json& value);

/// The identity of a permit answer: public mode ("private_test" false), an identity, the
/// same player as `expected`.
[[nodiscard]] GameResult<auth::Identity> read_identity_answer(const auth::Identity& expected,
                                                              const nlohmann::json& answer);

/// `read_identity_answer`, then every text of `answer` wiped whatever the outcome: the
/// permit in a permit answer lives no longer than the check of who plays.
[[nodiscard]] GameResult<auth::Identity> take_identity_answer(const auth::Identity& expected,
                                                              nlohmann::json& answer);

/// `VeltraSession` "Игровой профиль Veltra изменился. Запустите игру заново." unless user id,
/// game UUID and nickname are byte-equal.
[[nodiscard]] GameResult<void> check_identity_unchanged(const auth::Identity& expected,
                                                        const auth::Identity& received);

}  // namespace veltra::game
