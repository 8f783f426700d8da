#pragma once
// Checking a folder before the desktop is asked to show it.

#include <filesystem>

#include "game/error.h"

namespace veltra::game {

/// The folder's canonical path (every link resolved). `Io` "Не удалось открыть папку «<path>»: "
/// followed by the system's text when the path cannot be read or resolved, or by
/// "по этому пути находится файл, а не папка" when it is not a folder.
[[nodiscard]] GameResult<std::filesystem::path> check_folder_path(const std::filesystem::path& path);

}  // namespace veltra::game
