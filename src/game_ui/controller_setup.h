#pragma once
// The game controller as the application set-up sees it: started once with the window and
// the account handle, stopped once at shutdown before the account worker ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "auth/account_service.h"
#include "game/controller/controller.h"
#include "support/curl_hook.h"
#include "support/result.h"
#include "window/main_window.h"

namespace veltra::game_ui {

struct ControllerShared;

/// The state the window side shares with the controller thread; empty before start. The
/// application keeps it until `stop_game_controller`.
using ControllerHandle = std::shared_ptr<ControllerShared>;

/// Runs one operation on the controller thread (the operation flows in production).
using OperationRunner = std::function<game::GameResult<game::OperationOutcome>(game::OperationContext&)>;

struct ControllerOptions {
    /// Applied to every HTTP client the operations build; production passes none.
    CurlHandleHook hook;
    /// Period of the background modpack check.
    std::chrono::milliseconds poll_interval{30'000};
    /// Whether the Boot request goes out at start; when not, the owner sends it with
    /// `submit_boot` (the launcher does once its window has drawn its first frame).
    bool boot_at_start = true;
};

/// Wires the controller into the window: `controller_flag` false, the controller thread, the
/// four game callbacks, the Boot request (unless held back), and the poll timer when the
/// built-in modpack source passes its check. A disabled account service counts as absent.
/// Fails, with the system's text, when the controller thread cannot be started: the launcher
/// cannot start without it. UI thread.
[[nodiscard]] Result<ControllerHandle, std::string> start_game_controller(window::MainWindow& window,
                                                                          const auth::AccountService& account,
                                                                          ControllerOptions options = {});

/// The same with the operation runner given instead of the operation flows.
[[nodiscard]] Result<ControllerHandle, std::string> start_controller_with(window::MainWindow& window,
                                                                          OperationRunner run,
                                                                          ControllerOptions options);

/// Sends the Boot request held back by `boot_at_start`; nothing for an empty handle. UI thread.
void submit_boot(const ControllerHandle& handle);

/// Stops the poll timer, signals shutdown to the running operation, sends Stop and joins the
/// controller thread. Idempotent; nothing for an empty handle. UI thread.
void stop_game_controller(ControllerHandle& handle);

}  // namespace veltra::game_ui
