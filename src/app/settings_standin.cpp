#include "app/settings_standin.h"

#include <cstdlib>
#include <optional>

namespace veltra::app::standin {

namespace {
std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}
}  // namespace

Result<std::filesystem::path, std::string> settings_path() {
    std::optional<std::filesystem::path> base = environment_path("APPDATA");
    if (!base) {
        base = environment_path("XDG_CONFIG_HOME");
    }
    if (!base) {
        if (auto home = environment_path("HOME")) {
            base = *home / ".config";
        }
    }
    if (!base) {
        return fail(std::string("Не найдена пользовательская папка Windows"));
    }
    return *base / "VeltraLauncher" / "settings.json";
}

LoadedSettings load_settings(const std::filesystem::path& /*path*/) { return {}; }

}  // namespace veltra::app::standin
