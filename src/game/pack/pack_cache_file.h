#pragma once
// The content of one pack file: checking a cached copy or a game file against its entry, and
// bringing a file that lies beside an imported manifest into the cache.

#include <filesystem>
#include <string_view>

#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "support/cancel.h"

namespace veltra::game {

/// Whether `path` is a regular file (no folder, no link) of the entry's size and SHA-256; a
/// missing or other file is no failure, a failing read is.
[[nodiscard]] GameResult<bool> holds_pack_content(const std::filesystem::path& path, const PackFile& entry,
                                                  const CancelSignal& cancel);

/// The entry's copy in the pack cache `cache`, named by its digest (checked as a relative path).
[[nodiscard]] GameResult<std::filesystem::path> cached_copy_path(const std::filesystem::path& cache,
                                                                 const PackFile& entry);

// Below the game root held open: each folder on the way is reached from the root without
// following a link, and a link there is the link refusal, never "missing".

/// Succeeds when `path` below `root` is a regular file of the entry's size and SHA-256;
/// `Integrity` "Повреждён кэш сборки; повторите восстановление." when it is missing, a folder,
/// a link or of other content; a failing read is returned.
[[nodiscard]] GameResult<void> check_cached_pack_file(const RootAnchor& root, const std::filesystem::path& path,
                                                      const PackFile& entry, const CancelSignal& cancel);

/// `holds_pack_content` of `path` below `root`; the file that is measured is the one that is read.
[[nodiscard]] GameResult<bool> holds_pack_content(const RootAnchor& root, const std::filesystem::path& path,
                                                  const PackFile& entry, const CancelSignal& cancel);

/// Whether anything (a link included) exists at `path` below `root`.
[[nodiscard]] GameResult<bool> anything_at(const RootAnchor& root, const std::filesystem::path& path);

/// The path of a pack's `local` file in its source folder `source_dir`, joined as the guarded join
/// joins it: looked at from `root` when the folder lies below the game root (the pack cache of a
/// channel version), else by its path (the player's folder beside an imported manifest).
[[nodiscard]] GameResult<std::filesystem::path> join_local_source(const RootAnchor& root,
                                                                  const std::filesystem::path& source_dir,
                                                                  std::string_view local);

/// Copies the entry's `local` file below `source_dir` to `target` below `root` (replacing it) after
/// checking it. The source is opened as a plain file (no link as its last name, no blocking
/// on a FIFO) and must be a regular file of the entry's size and digest; otherwise
/// `Integrity` "Повреждён локальный файл сборки: " + the `local` text. Links in the
/// folders on the way below `source_dir` are refused by the guarded join; a `source_dir` below
/// the game root (the pack cache of a channel version) is reached from `root` one name at a
/// time, a link anywhere on the way from it refused the same.
[[nodiscard]] GameResult<void> copy_local_pack_file(const RootAnchor& root, const std::filesystem::path& source_dir,
                                                    const PackFile& entry, const std::filesystem::path& target,
                                                    const CancelSignal& cancel,
                                                    PackFileChanges& changes = disk_pack_file_changes());

}  // namespace veltra::game
