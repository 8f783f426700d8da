#pragma once
// The client folder (game root): where it is (the VELTRA_GAME_ROOT override, the player's
// saved choice in game-location.json, or <local data folder>/game), the checks of a folder
// the player picks, and the names of the layout below the root.

#include <filesystem>

#include "game/error.h"
#include "game/folder_names.h"
#include "support/cancel.h"

namespace veltra::game {

/// Free space asked of a chosen folder (plus the reserve of `ensure_free_space`).
inline constexpr std::uint64_t kChosenFolderFreeBytes = 2'147'483'648;

/// The game root: a non-empty VELTRA_GAME_ROOT (it must be absolute), else the folder saved
/// in game-location.json, else <local data folder>/game (not created), in its normal form
/// (`normal_path_form`). Reads the environment and the file on every call.
[[nodiscard]] GameResult<std::filesystem::path> load_game_location();

/// Stores `folder` as the chosen root in game-location.json (atomically). Writes nothing
/// and succeeds while VELTRA_GAME_ROOT overrides the root.
[[nodiscard]] GameResult<void> save_game_location(const std::filesystem::path& folder);

/// Whether a folder the player gave names one folder the system can take whole: absolute,
/// without a NUL (which the system would read as the path's end).
[[nodiscard]] bool is_full_path(const std::filesystem::path& path);

/// Checks a folder the player chose, in this order: not cancelled, a full path, 2 GiB free,
/// no link and not a file, created, writable (a probe file is created and removed), still
/// not cancelled. Leaves the folder existing and otherwise untouched.
[[nodiscard]] GameResult<void> prepare_chosen_game_folder(const std::filesystem::path& folder,
                                                          const CancelSignal& cancel);

/// game-location.json: one JSON string, the chosen folder's absolute path.
[[nodiscard]] GameResult<std::filesystem::path> read_game_location_json(
    const std::filesystem::path& file);
[[nodiscard]] GameResult<void> write_game_location_json(const std::filesystem::path& file,
                                                        const std::filesystem::path& folder);

}  // namespace veltra::game
