#pragma once
// The writers' temporary files a killed run of the pack road leaves behind: every write and
// copy goes through a file named by `temporary_file_name` in the target's folder, renamed over
// the target when whole. The next run removes those, and nothing else: no other name, and no
// file that a manifest names or keeps a saved copy of, whatever its name.

#include <filesystem>
#include <string_view>

#include "game/pack/pack_changes.h"

namespace veltra::game {

/// Whether `name` is a writer's temporary: a name `temporary_file_name` makes with a random id.
[[nodiscard]] bool is_writer_temporary(std::string_view name);

/// Removes the regular files named as writers' temporaries from the folders the pack road
/// writes: the folders of the destinations of the staged transaction and of the installed
/// pack, the pack cache, the profile folder, and backups/<transaction> and
/// backups/<transaction>.undone with their subfolders. A place either manifest names (as
/// placed in the game directory, or as a saved or moved-aside copy) stays. A record that
/// cannot be read adds no folders. Best effort: a folder it cannot list or a file it cannot
/// remove is written to the diagnostics log and skipped. The caller holds the game-folder lock.
void remove_pack_temporaries(const std::filesystem::path& root, PackFileChanges& changes);

}  // namespace veltra::game
