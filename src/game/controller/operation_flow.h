#pragma once
// One game operation from its request to its outcome: the common first steps, the branch of
// each request, the shared modpack tail and the client-status refresh that ends most of them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "auth/account_service.h"
#include "game/controller/controller.h"
#include "game/controller/operation.h"
#include "game/controller/task_pool.h"
#include "game/download/download_client.h"
#include "game/pack/pack_records.h"
#include "game/progress.h"
#include "support/cancel.h"
#include "support/curl_hook.h"

namespace veltra::game {

/// What every operation of one controller is given besides its request.
struct OperationServices {
    /// Applied to every HTTP client an operation builds; production passes none.
    CurlHandleHook hook;
    /// The account worker; absent when the account service was not started.
    std::optional<auth::AccountService> account;
    /// Applies the add-ons' resource-pack selection again when the installed pack manages
    /// resource packs (the add-ons code lives above the game side); success when unset.
    std::function<GameResult<void>(const GameFiles&, const CancelSignal&)> resync_resource_packs;
    /// How long Play waits for the client update check before it goes on without it.
    std::chrono::milliseconds update_check_limit{5000};
    /// How often Boot looks whether a game of an earlier launch has ended.
    std::chrono::milliseconds running_game_interval{1000};
};

/// Runs one request (never `Stop`) on the controller thread to its outcome or first error.
/// InstallInto and Apply may switch `context.game_root` (and set `folder_changed`).
[[nodiscard]] GameResult<OperationOutcome> run_game_operation(OperationContext& context,
                                                              const OperationServices& services);

/// Which checks the client-status refresh runs before it reports a ready client.
enum class RefreshChecks : std::uint8_t { None, LaunchFiles, LaunchFilesAndDefaults };

/// The client state and status line from the game profile (paused, not installed or ready),
/// with `notice` and `pack_notice` carried into the outcome.
[[nodiscard]] GameResult<OperationOutcome> refresh_client_status(const GameFiles& files,
                                                                 const ProgressReporter& progress,
                                                                 const CancelSignal& cancel, std::string notice,
                                                                 std::optional<std::string> pack_notice,
                                                                 RefreshChecks checks);

/// Waits while a game of an earlier launch still runs ("Minecraft уже работает", "PID n"),
/// testing it every `interval`; `Cancelled` when the signal is set meanwhile.
[[nodiscard]] GameResult<void> wait_for_running_game(const std::filesystem::path& root, const CancelSignal& cancel,
                                                     const ProgressReporter& progress,
                                                     std::chrono::milliseconds interval);

/// Play's client update policy: an installed pack pins the versions ("updates.policy");
/// otherwise the client update check runs on the pool for at most `limit` and its result is
/// only logged ("updates.checked" or "updates.unavailable"). Fails only when cancelled.
[[nodiscard]] GameResult<void> apply_update_policy(const GameFiles& files, const CancelSignal& cancel,
                                                   const std::optional<Receipt>& installed, TaskPool& pool,
                                                   std::chrono::milliseconds limit);

}  // namespace veltra::game
