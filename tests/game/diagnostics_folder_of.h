#pragma once
// Where a test finds the diagnostics log of its game root.

#include <filesystem>
#include <system_error>

#include "game/folder_names.h"

namespace veltra::game {

/// The folder the log of the game root `root` is written to: the profile's logs folder when it
/// is a folder (no link), else the root itself.
inline std::filesystem::path diagnostics_folder_of(const std::filesystem::path& root) {
    std::error_code ignored;
    const std::filesystem::path logs = logs_dir(root);
    return std::filesystem::is_directory(std::filesystem::symlink_status(logs, ignored)) ? logs : root;
}

}  // namespace veltra::game
