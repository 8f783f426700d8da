#pragma once

#include "auth/account_setup.h"
#include "window/main_window.h"

namespace veltra::game {

/// The UI side's handle of the game controller thread.
/// TODO: the controller thread and its operations replace this stand-in.
struct ControllerHandle {};

/// Starts the controller thread and registers the game callbacks of the window.
inline ControllerHandle start_game_controller(window::MainWindow& /*window*/, auth::AccountService /*account*/) {
    return {};
}

/// Cancels a running operation, stops the controller thread and waits for it to end.
inline void stop_game_controller(ControllerHandle& /*controller*/) {}

}  // namespace veltra::game
