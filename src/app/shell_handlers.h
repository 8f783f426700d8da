#pragma once

#include <QPointer>
#include <QWindow>

#include <memory>

#include "app/settings_saver.h"
#include "auth_ui/account_setup.h"
#include "window/main_window.h"

namespace veltra::app {

/// Called on the UI thread after every change of the store's settings: asks the saver for a
/// write and shows the resulting notice on the settings page.
void request_settings_save(SettingsStore& store, window::MainWindow& window);

/// Registers the shell's settings and navigation handlers on the window, in start-up order:
/// settings_saved, page_selected, open_profile_clicked, panel_closed, ram_changed, window_size_selected,
/// remember_size_toggled, minimize_on_play_toggled, minimize_on_close_toggled,
/// ram_reset_clicked. Handlers hold a weak handle of the window and the shared store
/// (settings_saved only its save counter, weakly). A chosen size preset is applied to `view`
/// when there is one.
void register_shell_handlers(window::MainWindow& window, const std::shared_ptr<SettingsStore>& store,
                             QPointer<QWindow> view = {});

/// Registers logout_clicked, which sends the sign-out request to the account worker.
void register_logout_handler(window::MainWindow& window, auth::AccountService account);

}  // namespace veltra::app
