#pragma once
// The installer's registration of an installer-made install: on this system a small file of
// the same three values the Windows uninstall key holds (InstallLocation, UninstallString,
// DisplayVersion), <local data folder>/VeltraLauncher/uninstall-registration.json.

#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"
#include "update/semver.h"
#include "update/update_layout.h"

namespace veltra::update {

struct UninstallEntry {
    std::string install_location;
    std::filesystem::path uninstaller;  // the launcher's folder with the uninstaller's name
    SemVer version;
};

/// Where the registration file is; nothing when there is no local data folder.
[[nodiscard]] std::optional<std::filesystem::path> registration_path();

/// The entry when it is this launcher's: no file, or InstallLocation naming another folder,
/// is no entry. UninstallString must be a quoted path ("Недопустимая запись
/// деинсталлятора.") with a file name ("Не найдена запись деинсталлятора.") of the form
/// uninsNNN.exe in the launcher's folder ("Деинсталлятор находится вне каталога
/// приложения."); DisplayVersion a semantic version.
[[nodiscard]] Result<std::optional<UninstallEntry>, std::string> read_uninstall_entry(
    const std::filesystem::path& registration, const std::filesystem::path& launcher_exe);

/// The version registered for this install, or nothing for a portable install.
[[nodiscard]] Result<std::optional<SemVer>, std::string> registered_version(const InstallLayout& layout);

/// Writes DisplayVersion back ("Не найдена запись установки." without a registration).
[[nodiscard]] Result<void, std::string> write_display_version(const std::filesystem::path& registration,
                                                              const SemVer& version);

}  // namespace veltra::update
