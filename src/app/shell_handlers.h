#pragma once

#include "app/settings_standin.h"
#include "auth/account_setup.h"
#include "window/main_window.h"

namespace veltra::app {

/// Registers the shell's settings and navigation handlers on the window, in start-up order:
/// page_selected, open_profile_clicked, panel_closed, ram_changed, window_size_selected,
/// remember_size_toggled, minimize_on_play_toggled, minimize_on_close_toggled,
/// ram_reset_clicked. Handlers hold a weak handle of the window and a copy of the store.
void register_shell_handlers(window::MainWindow& window, const standin::SettingsStore& store);

/// Registers logout_clicked, which sends the sign-out request to the account worker.
void register_logout_handler(window::MainWindow& window, auth::AccountService account);

}  // namespace veltra::app
