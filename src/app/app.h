#pragma once

#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/settings_saver.h"
#include "update_ui/launcher_update.h"
#include "app/window_setup.h"
#include "appearance_ui/appearance_setup.h"
#include "auth_ui/account_setup.h"
#include "game_ui/controller_setup.h"
#include "profile_ui/skin_viewer.h"
#include "support/result.h"
#include "window/window_handle.h"

namespace veltra::app {

/// Everything setup_app builds and run_app hands to shutdown_app. Members are released in
/// reverse order: the handles first, then the window, the UI toolkit last.
struct App {
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    /// Joins the threads that are still running (a bounded wait: one picture decode).
    ~App();

    std::unique_ptr<QApplication> toolkit;
    std::unique_ptr<window::WindowHandle> window;
    std::unique_ptr<ShellWindow> shell;  ///< goes before the window
    std::shared_ptr<SettingsStore> settings;  ///< shared with the settings handlers
    std::shared_ptr<SettingsSaver> settings_saver;  ///< taken by shutdown_app
    auth::AccountService account;
    game_ui::ControllerHandle controller;
    appearance_ui::AppearanceHandle appearance;
    profile_ui::SkinViewer* skin_viewer = nullptr;  ///< owned by the window
    std::thread background_image;
    std::unique_ptr<update_ui::LauncherUpdate> launcher_update;  ///< goes before the window
};

/// Chooses the windowing backend (native X11 windows) with Qt Quick on desktop OpenGL 3.3,
/// loads the settings, builds the window, starts the picture and settings threads, copies the
/// settings into the window and runs every subsystem's set-up in order. A thread the system
/// refuses (the picture, the settings saver, the account worker, the game controller) is the
/// start-up's error. UI thread.
Result<std::unique_ptr<App>, std::string> setup_app(int& argc, char** argv,
                                                    const std::filesystem::path& settings_path);

/// Copies loaded settings into the window's settings page (memory, size preset, tray
/// switches, and the not-writable notice).
void copy_settings_into_window(window::MainWindow& window, const LoadedSettings& loaded);

/// Shows the window, starts the self-update machinery, runs the event loop until the quit
/// path ends it, then shuts down. Returns the event loop's result, or the error that kept the
/// window from showing or the update check thread from starting (then without shutdown_app
/// and without a final settings write).
Result<int, std::string> run_app(std::unique_ptr<App> app);

/// Stops the workers in order and writes the final settings. Only after a normal end of the
/// event loop.
void shutdown_app(App& app);

}  // namespace veltra::app
