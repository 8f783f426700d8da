#include "game/launch/launch.h"

namespace veltra::game {

// TODO: the game start itself (process, game link, window wait, watch) replaces this.
GameResult<void> launch_game(const std::filesystem::path& /*root*/, const auth::AccountService& /*account*/,
                             PreparedLaunch /*prepared*/, const CancelSignal& /*cancel*/,
                             const ProgressReporter& /*report*/) {
    return fail(game_error(GameErrorKind::Process, "Запуск Minecraft пока не реализован."));
}

}  // namespace veltra::game
