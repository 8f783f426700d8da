#pragma once
// Reuse of the previous installation's library files in a new staging folder, and the
// clean-up of unfinished downloads (".part" files) in the cache and the installations.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/download/download_job.h"
#include "game/error.h"
#include "game/files/root_anchor.h"
#include "support/cancel.h"

namespace veltra::game {

/// Copies each library the staging folder lacks from the previous installation folder
/// (`previous_directory`, relative to the profile folder) when the file there has the
/// digest the job expects; both folders, and every file, are reached from the game root held
/// open, never through a link. The caller holds the game-folder lock.
[[nodiscard]] GameResult<void> place_library_files(const RootAnchor& root,
                                                   const std::string& previous_directory,
                                                   const std::filesystem::path& staging,
                                                   const std::vector<DownloadJob>& jobs,
                                                   const CancelSignal& cancel);

/// Deletes every "*.part" file below the cache and the installations folder under the
/// game-folder lock (taken here), each reached from the game root held open and removed from
/// its folder's descriptor, never through a link; returns the bytes freed.
[[nodiscard]] GameResult<std::uint64_t> clean_unfinished_downloads(const std::filesystem::path& root,
                                                                   const CancelSignal& cancel);

/// "Удалены незавершённые загрузки: <MiB with one decimal> МБ. Следующая загрузка начнётся заново."
[[nodiscard]] std::string cleaned_downloads_message(std::uint64_t freed_bytes);

}  // namespace veltra::game
