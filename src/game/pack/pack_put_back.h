#pragma once
// Giving up a staged pack transaction that stopped part-way: the game directory goes back to
// the installed pack, without the files only the given-up version placed, and without
// touching anything of the player's.

#include <optional>

#include "game/download/download_client.h"
#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "game/progress.h"
#include "support/cancel.h"

namespace veltra::game {

/// Puts the game directory back to `installed` (none: no pack) after `abandoned` stopped
/// part-way. A file of the installed pack is copied from its cached copy (or from beside its
/// manifest) when it is missing, or when it holds the abandoned version's content for the
/// same path key; a file of other content is the player's and stays. A file only the
/// abandoned version lists is deleted while it still holds that version's content (an
/// archive only when the transaction recorded it as its own), else it stays.
/// backups/<transaction> is never touched. Run again after a stop, it finds its finished
/// work. The caller holds the game-folder lock; every change goes through `changes`.
[[nodiscard]] GameResult<void> put_back_installed_pack(const GameFiles& files, const PendingPackInstall& abandoned,
                                                       const std::optional<Receipt>& installed,
                                                       const CancelSignal& cancel, const ProgressReporter& progress,
                                                       PackFileChanges& changes);

}  // namespace veltra::game
