#pragma once
// The pack transaction of the profile around its apply step: reading pending-pack.json and
// pack.json back under the manifest rules, staging a new transaction from a manifest file
// (a new version or an imported pack) or from the installed pack (a repair).

#include <filesystem>
#include <optional>

#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"

namespace veltra::game {

// The records below the game root held open, each reached from it one name at a time without
// following a link: a link on the way reads as the link refusal, and counts as present, so
// that nothing outside the profile is ever read for it.

/// pending-pack.json (the caller tested that it exists): the transaction id checked, the
/// player's iris.properties dropped and the manifest checked again.
[[nodiscard]] GameResult<PendingPackInstall> read_pending_pack(const RootAnchor& root);

/// pack.json, nothing when absent; iris.properties dropped and the manifest checked again.
[[nodiscard]] GameResult<std::optional<Receipt>> read_installed_pack(const RootAnchor& root);

/// Whether the record file at `path` exists (its metadata can be read; a link there or on the
/// way counts as present).
[[nodiscard]] bool pack_record_exists(const RootAnchor& root, const std::filesystem::path& path);

/// Whether a transaction is staged in the game root at `root`: pending-pack.json as
/// `pack_record_exists` finds it, the root held open for the look; false when no root can be
/// opened there (nothing is staged in a root not made yet).
[[nodiscard]] bool pack_transaction_staged(const std::filesystem::path& root);

/// Stages a transaction of the manifest file at `manifest_path` under the game-folder lock.
/// Refused while one is staged, for a pack of another id than the installed one, and for a
/// `local` source outside the manifest's folder. Nothing changes before pending-pack.json is
/// written (through `changes`).
[[nodiscard]] GameResult<void> begin_pack_install(const std::filesystem::path& root,
                                                  const std::filesystem::path& manifest_path,
                                                  PackFileChanges& changes = disk_pack_file_changes());
/// The same of a manifest file below the game root held open (the pack cache's
/// auto-manifest.json), read from the root without following a link; its folder, as written
/// below the root, is the transaction's `source_dir`.
[[nodiscard]] GameResult<void> begin_pack_install(const RootAnchor& root, const std::filesystem::path& manifest_path,
                                                  PackFileChanges& changes);

/// Stages the installed pack again under a fresh id (a repair); nothing when a transaction
/// is staged already or no pack is installed.
[[nodiscard]] GameResult<void> begin_pack_reapply(const std::filesystem::path& root);

}  // namespace veltra::game
