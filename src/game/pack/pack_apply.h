#pragma once
// The apply step of a staged pack: every pack file placed into the game directory by its
// rule, whatever it overwrites or removes saved under backups/<transaction> first, the old
// pack's obsolete mods and archives removed, the receipt pack.json written and
// pending-pack.json deleted. Stopped anywhere (crash, cancel, error) it is run again with the
// same pending-pack.json and finds its finished work; a player's file is never overwritten
// silently.

#include <filesystem>
#include <optional>
#include <string_view>

#include "game/download/download_client.h"
#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "game/progress.h"
#include "support/cancel.h"

namespace veltra::game {

/// The add-on check the apply gives the cached copy of an archive entry, read from the game
/// root held open without following a link: a resource pack or a shader pack by the entry's
/// folder; success for an entry that is no archive. A refusal (kind Invalid) says the published
/// archive is no valid pack; an unreadable file is Io.
[[nodiscard]] GameResult<void> inspect_pack_archive(const RootAnchor& root, const std::filesystem::path& cached,
                                                    std::string_view path);

/// The same check of a cached copy already open as `file`: here a refusal is always the
/// archive's own, never the way to it.
[[nodiscard]] GameResult<void> inspect_opened_pack_archive(int file, std::string_view path);

/// Applies `pending` over the `previous` installed pack. Every cached copy must already be in
/// the pack cache. The caller holds the game-folder lock. Every file change goes through
/// `changes`, and every file is looked at, read and changed from `root`, never through a link.
[[nodiscard]] GameResult<void> apply_pending_pack(const RootAnchor& root, const PendingPackInstall& pending,
                                                  const std::optional<Receipt>& previous, const CancelSignal& cancel,
                                                  const ProgressReporter& progress,
                                                  PackFileChanges& changes = disk_pack_file_changes());

}  // namespace veltra::game
