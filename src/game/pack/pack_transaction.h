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

/// pending-pack.json (the caller tested that it exists): the transaction id checked, the
/// player's iris.properties dropped and the manifest checked again.
[[nodiscard]] GameResult<PendingPackInstall> read_pending_pack(const std::filesystem::path& root);

/// pack.json, nothing when absent; iris.properties dropped and the manifest checked again.
[[nodiscard]] GameResult<std::optional<Receipt>> read_installed_pack(const std::filesystem::path& root);

/// Whether the record file exists (its metadata can be read; a link counts as present).
[[nodiscard]] bool pack_record_exists(const std::filesystem::path& path);

// The same below the game root held open, each record reached from it without following a
// link (a link on the way reads as the link refusal, and counts as present).
[[nodiscard]] GameResult<PendingPackInstall> read_pending_pack(const RootAnchor& root);
[[nodiscard]] GameResult<std::optional<Receipt>> read_installed_pack(const RootAnchor& root);
[[nodiscard]] bool pack_record_exists(const RootAnchor& root, const std::filesystem::path& path);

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
