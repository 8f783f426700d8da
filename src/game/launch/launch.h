#pragma once
// Starting the game from a prepared launch and following it until it ends.

#include <filesystem>

#include "auth/account_service.h"
#include "auth/game_auth.h"
#include "game/cancel.h"
#include "game/error.h"
#include "game/launch/game_auth_config.h"
#include "game/launch/launch_plan.h"
#include "game/progress.h"

namespace veltra::game {

/// What Play hands to the launch: the plan, the player's game identity and the game server.
struct PreparedLaunch {
    LaunchPlan plan;
    auth::Identity identity;
    GameAuthConfig config;
};

/// Starts the game of `prepared` under the game-files lock of `root`, reports "Minecraft
/// запущен" once its window is shown and follows it until it ends (state 1 of `cancel` stops
/// the game, state 2 leaves it running).
[[nodiscard]] GameResult<void> launch_game(const std::filesystem::path& root, const auth::AccountService& account,
                                           PreparedLaunch prepared, const CancelSignal& cancel,
                                           const ProgressReporter& report);

}  // namespace veltra::game
