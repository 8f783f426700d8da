#pragma once
// Where the launcher keeps its data: the Windows folders when their variables are set
// (APPDATA, LOCALAPPDATA, USERPROFILE), otherwise the XDG folders.

#include <filesystem>
#include <optional>

namespace veltra::platform {

/// Settings and other roaming data: $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config.
/// Nothing when none of them gives an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> roaming_data_dir();

/// Local (machine-bound) data: $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share.
[[nodiscard]] std::optional<std::filesystem::path> local_data_dir();

/// The user's home folder: $USERPROFILE, else $HOME, else the password database.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

}  // namespace veltra::platform
