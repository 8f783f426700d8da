#pragma once
// The temporary files a killed writer leaves behind in the folders the pack road writes, in
// the game's add-on folders and in the add-on actions' own folders (every shape, and who
// writes it, is listed in game/files/files.h). The next check removes those, and nothing
// else: no other name, and no file that a manifest names or keeps a saved copy of, whatever
// its name.

#include <filesystem>
#include <string_view>

#include "game/pack/pack_changes.h"

namespace veltra::game {

/// Whether `name` is a writer's temporary: a name `temporary_file_name` makes with a random id.
[[nodiscard]] bool is_writer_temporary(std::string_view name);

/// Removes the launcher's leftovers, each only in its exact shape and never the entry a link
/// points to: the writers' temporaries from the folders the pack road writes (the folders
/// of the destinations of the staged transaction and of the installed pack, the pack cache,
/// the profile folder, and backups/<transaction> and every aside folder of its undo
/// (`undone_folder_name`) with their subfolders); and, where the player or an add-on action
/// of this process may be at work, only what was last written before `launcher_started`:
/// the copier's temporaries from the add-on backups (every depth) and `kAddonStagingFolders`
/// of the game directory, the add-on installer's staging files from the latter (also those
/// dated more than a minute after `now`: the clock was set back since), and the game root's
/// write tests; and, whatever their age, the add-on imports' folders with their copies whose
/// lock no import holds (`FileLock::try_lock_folder`, held while they go). A place either
/// manifest names (as placed in the game directory, or as a saved or moved-aside copy) stays.
/// Every folder is opened from `root` one name at a time without following a link and listed
/// through its descriptor, subfolders no deeper than the deepest path a manifest may name, and
/// its leftovers removed through `changes`, reached from `root` again, so a folder swapped for
/// a link meanwhile is never left. A record that cannot be read adds no folders. Best effort:
/// what it cannot open, list or remove is skipped, with one diagnostics line for each folder
/// that keeps any (how many, and the first). The caller holds the game-folder lock; production
/// passes `launcher_start_time()` and the files' clock now.
void remove_pack_temporaries(const RootAnchor& root, PackFileChanges& changes,
                             std::filesystem::file_time_type launcher_started,
                             std::filesystem::file_time_type now);

/// When this launcher process started, on the files' clock; the earliest time when the system
/// cannot tell (then no staging file counts as older).
[[nodiscard]] std::filesystem::file_time_type launcher_start_time();

}  // namespace veltra::game
