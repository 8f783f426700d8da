#pragma once

#include "window/main_window.h"

namespace veltra::appearance_ui {

/// The shared add-ons state with its worker threads.
/// TODO: the add-ons logic (catalog, imports, work queue) replaces this stand-in.
struct AppearanceHandle {};

/// Registers addons_action and addons_request; called last by the start-up.
inline AppearanceHandle setup_appearance_ui(window::MainWindow& /*window*/) { return {}; }

/// Waits for every add-ons worker thread to end.
inline void stop_appearance_workers(AppearanceHandle& /*appearance*/) {}

}  // namespace veltra::appearance_ui
