#pragma once
// The launch: the last step of Play. It obtains the game server permit, takes the game
// files lock, puts the auth archives in place, opens the game link, turns the plan into the
// protected command line, starts the game, waits for its window and then watches it until
// it ends, the player stops it or the launcher shuts down (which leaves it running).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "auth/game_auth.h"
#include "game/error.h"
#include "game/launch/auth_jars.h"
#include "game/launch/game_auth_config.h"
#include "game/launch/game_link.h"
#include "game/launch/game_link_requests.h"
#include "game/launch/launch_plan.h"
#include "game/progress.h"
#include "support/cancel.h"

namespace veltra::auth {
class AccountService;
}

namespace veltra::game {

/// What the controller hands to the launch: the plan of this Play, the identity confirmed at
/// its start and the game server configuration.
struct PreparedLaunch {
    LaunchPlan plan;
    auth::Identity identity;
    GameAuthConfig config;
};

/// The launch's waits and the archives it places; the production values by default.
struct LaunchSettings {
    std::chrono::milliseconds window_deadline{300'000};  ///< for the game window to appear
    std::chrono::milliseconds window_shown{500};         ///< visible this long counts as up
    std::chrono::milliseconds window_tick{125};          ///< one window search per tick
    std::chrono::milliseconds resolve{4'000};            ///< the server address lookup
    GameLinkLimits link;
    AuthArchives archives = built_in_auth_archives();
};

/// The placeholders of the player: name, UUID without dashes, empty xuid and client id,
/// "legacy" user type, "{}" properties.
[[nodiscard]] PlaceholderTable player_placeholders(const auth::Identity& identity);

/// The plan made protected: the bootstrap archive first on the class path (in the class-path
/// option relative to the working directory, and in `classpath`), the bootstrap as main
/// class, and the game told to join `address`.
[[nodiscard]] GameResult<void> protect_launch_plan(LaunchPlan& plan, const std::filesystem::path& root,
                                                   const std::filesystem::path& bootstrap,
                                                   const std::string& address);

/// The JVM argument file: every JVM argument, then the main class, each quoted, one a line,
/// no line feed after the last.
[[nodiscard]] std::string jvm_argument_file(const LaunchPlan& plan);

/// The command-line arguments: "@" and the argument file, then the game arguments with the
/// player placeholders filled (exactly ${auth_access_token} stays as it is).
[[nodiscard]] GameResult<std::vector<std::string>> game_command_arguments(const LaunchPlan& plan,
                                                                          const std::filesystem::path& argument_file,
                                                                          const auth::Identity& identity);

/// Runs the whole launch and stays with the game until it ends. Cancel 1 stops the game
/// ("Запуск Minecraft отменён."), 2 leaves it running (success). Reports "Получение
/// разрешения Veltra Game Auth", "Запуск процесса Minecraft" and, once the window is up,
/// "Minecraft запущен" with "PID n".
[[nodiscard]] GameResult<void> launch_game(const std::filesystem::path& root, const auth::AccountService& account,
                                           PreparedLaunch prepared, const CancelSignal& cancel,
                                           const ProgressReporter& report);

/// The same with the account worker as a `GameAuthService` and the settings as given.
[[nodiscard]] GameResult<void> launch_game(const std::filesystem::path& root, GameAuthService account,
                                           PreparedLaunch prepared, const CancelSignal& cancel,
                                           const ProgressReporter& report, const LaunchSettings& settings);

}  // namespace veltra::game
