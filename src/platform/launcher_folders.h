#pragma once
// The launcher's own places in the user's data folders: settings.json in the roaming folder
// and the "VeltraLauncher" folder in the local one. Nothing here creates or checks a folder.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace veltra::platform {

/// A data folder that cannot be found; `message` is the text the launcher shows or prints.
struct DataFolderError {
    std::string message;

    friend bool operator==(const DataFolderError&, const DataFolderError&) = default;
};

/// <roaming data folder>/VeltraLauncher/settings.json, or "Не найдена домашняя папка
/// пользователя" when there is no roaming folder. Start-up ends with that error.
[[nodiscard]] tl::expected<std::filesystem::path, DataFolderError> settings_path();

/// <local data folder>/VeltraLauncher (not created), or "Не найдена папка данных Veltra
/// Launcher.". Callers on the game side show it as "Ошибка файлов: " + the text.
[[nodiscard]] tl::expected<std::filesystem::path, DataFolderError> launcher_data_dir();

}  // namespace veltra::platform
