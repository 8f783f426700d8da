#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/result.h"

// TODO: the settings file, its loader and the background saver replace this stand-in; until
// they land the launcher starts with the default settings and saves nothing.
namespace veltra::app::standin {

/// The launcher settings as settings.json holds them.
struct Settings {
    int ram_gb = 8;
    float width = 1200.0f;
    float height = 700.0f;
    bool remember_size = false;
    bool minimize_to_tray_on_play = true;
    bool minimize_to_tray_on_close = false;
};

struct LoadedSettings {
    Settings settings;
    bool writable = true;
    std::string notice;  ///< one line for standard error when not empty
};

/// The full path of settings.json in the roaming data folder: $APPDATA, else
/// $XDG_CONFIG_HOME, else $HOME/.config, each joined with VeltraLauncher/settings.json.
/// Fails with "Не найдена пользовательская папка Windows" when none of them is set.
Result<std::filesystem::path, std::string> settings_path();

/// Loads the settings; never fails (defaults when the file cannot be used).
LoadedSettings load_settings(const std::filesystem::path& path);

/// The UI thread's handle of the settings: the shared current settings and the saver.
struct SettingsStore {
    std::shared_ptr<Settings> current = std::make_shared<Settings>();
    bool writable = true;

    /// Asks the saver to write the current settings.
    void request_settings_save() const {}
};

}  // namespace veltra::app::standin
