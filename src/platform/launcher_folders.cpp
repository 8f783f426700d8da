/*
 * Appends fixed names to the user's base folders, asked for anew on each call, and turns a missing
 * base into an error with its own text.
 */
#include "platform/launcher_folders.h"

#include "platform/data_folders.h"

namespace veltra::platform {

tl::expected<std::filesystem::path, DataFolderError> settings_path() {
    const auto roaming = roaming_data_dir();
    if (!roaming) return tl::unexpected(DataFolderError{"Не найдена домашняя папка пользователя"});
    // The check above must stay first, since dereferencing an empty result is undefined.
    return *roaming / "VeltraLauncher" / "settings.json";
}

tl::expected<std::filesystem::path, DataFolderError> launcher_data_dir() {
    const auto local = local_data_dir();
    if (!local) return tl::unexpected(DataFolderError{"Не найдена папка данных Veltra Launcher."});
    // Ends at the folder itself, where `settings_path` goes on to a file name.
    return *local / "VeltraLauncher";
}

}  // namespace veltra::platform
