#pragma once
// The temporary files a killed writer leaves behind in the folders the pack road writes and in
// the game's add-on folders: every write and copy of the pack road goes through a file named
// by `temporary_file_name` in the target's folder, renamed over the target when whole, and
// the add-on installer stages its files as `addon_staging_file_name` in the folder that
// receives them. The next check removes those, and nothing else: no other name, and no file
// that a manifest names or keeps a saved copy of, whatever its name.

#include <filesystem>
#include <string_view>

#include "game/pack/pack_changes.h"

namespace veltra::game {

/// Whether `name` is a writer's temporary: a name `temporary_file_name` makes with a random id.
[[nodiscard]] bool is_writer_temporary(std::string_view name);

/// Removes the regular files named as writers' temporaries from the folders the pack road
/// writes: the folders of the destinations of the staged transaction and of the installed
/// pack, the pack cache, the profile folder, and backups/<transaction> and every aside folder
/// of its undo (`undone_folder_name`) with their subfolders; and the add-on installer's staging
/// files last written before `launcher_started` from `kAddonStagingFolders` of the game
/// directory (a later one may belong to an install of this process). A place either manifest
/// names (as placed in the game directory, or as a saved or moved-aside copy) stays. A record
/// that cannot be read adds no folders. Best effort: a folder it cannot list or a file it
/// cannot remove is written to the diagnostics log and skipped. The caller holds the
/// game-folder lock; production passes `launcher_start_time()`.
void remove_pack_temporaries(const std::filesystem::path& root, PackFileChanges& changes,
                             std::filesystem::file_time_type launcher_started);

/// When this launcher process started, on the files' clock; the earliest time when the system
/// cannot tell (then no staging file counts as older).
[[nodiscard]] std::filesystem::file_time_type launcher_start_time();

}  // namespace veltra::game
