#pragma once
// Checking a folder before the desktop is asked to show it.

#include <filesystem>

#include "game/error.h"
#include "support/cancel.h"

namespace veltra::game {

/// The folder's canonical path (every link resolved). `Io` "Не удалось открыть папку «<path>»: "
/// followed by the system's text when the path cannot be read or resolved, or by
/// "по этому пути находится файл, а не папка" when it is not a folder.
[[nodiscard]] GameResult<std::filesystem::path> check_folder_path(const std::filesystem::path& path);

/// A folder the desktop was asked to show: its canonical path and the result code (0).
struct OpenedFolder {
    std::filesystem::path path;
    int code = 0;
};

/// Asks the desktop to show the folder (`xdg-open` with the canonical path as its one
/// argument) and waits for its answer: the opener's end, or `cancel` (then `Cancelled`, and
/// the opener is left running: in its generic mode it runs the file manager in the
/// foreground, and what the desktop starts is not ours to end). `Invalid` "Путь папки содержит
/// недопустимый символ." for a path holding a NUL, before anything else; the errors of
/// `check_folder_path`; `Io` "Файловый менеджер не открыл папку «<path>»: " + the reason when the
/// opener cannot run or reports a failure.
[[nodiscard]] GameResult<OpenedFolder> open_folder(const std::filesystem::path& path, const CancelSignal& cancel);

}  // namespace veltra::game
