/*
 * Builds the settings.json path under the roaming data folder, turning a missing folder into an
 * error text, and answers a load with default settings without reading the path.
 */
#include "app/settings_standin.h"

#include <optional>

#include "platform/data_folders.h"

namespace veltra::app::standin {

Result<std::filesystem::path, std::string> settings_path() {
    std::optional<std::filesystem::path> base = platform::roaming_data_dir();
    if (!base) {
        return fail(std::string("Не найдена пользовательская папка Windows"));
    }
    return *base / "VeltraLauncher" / "settings.json";
}

LoadedSettings load_settings(const std::filesystem::path& /*path*/) { return {}; }

}  // namespace veltra::app::standin
