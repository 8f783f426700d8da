#pragma once
// The writers' temporary files a killed run of the pack road leaves behind: every write and
// copy goes through ".<name>-<id>.tmp" or ".copy-<id>.tmp" in the target's folder, renamed
// over the target when whole. The next run removes those, and nothing else.

#include <filesystem>
#include <string_view>

#include "game/error.h"
#include "game/pack/pack_changes.h"

namespace veltra::game {

/// Whether `name` is a writer's temporary: "." + a name + "-" + 16 lower-case hexadecimal
/// digits + ".tmp" (".copy-<id>.tmp" included).
[[nodiscard]] bool is_writer_temporary(std::string_view name);

/// Removes the regular files named as writers' temporaries from the folders the pack road
/// writes: the folders of the destinations of the staged transaction and of the installed
/// pack, the pack cache, the profile folder, and backups/<transaction> with its subfolders.
/// A record that cannot be read adds no folders. The caller holds the game-folder lock.
[[nodiscard]] GameResult<void> remove_pack_temporaries(const std::filesystem::path& root,
                                                       PackFileChanges& changes);

}  // namespace veltra::game
