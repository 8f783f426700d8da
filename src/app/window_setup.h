#pragma once

#include "app/settings_standin.h"
#include "window/window_handle.h"

namespace veltra::app {

/// Native window handling of the frameless window: the window buttons, system moves and
/// resizes, close and quit, and the window state the window shows (maximised, shown).
/// TODO: hiding into the notification area, the close confirmation and file drops arrive with
/// the tray and drop code; until then closing the window ends the launcher.
void setup_window(window::WindowHandle& handle, const standin::SettingsStore& store);

/// The quit path: hides the window and ends the event loop.
void hide_main_window(window::WindowHandle& handle);

}  // namespace veltra::app
