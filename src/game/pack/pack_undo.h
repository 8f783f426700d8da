#pragma once
// Ending a staged pack transaction that cannot finish. One that installs exactly the
// installed pack (a repair, or one whose receipt is already written) is dropped; any other is
// undone from its own saved copies, reading neither the pack cache nor the server and never
// touching a file of the player's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/download/download_client.h"
#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "game/progress.h"
#include "support/cancel.h"

namespace veltra::game {

enum class PackTransactionEnd { Dropped, Undone };

/// The `n`-th folder in backups/ the files of `transaction` are moved aside into when it is
/// undone: "<transaction>.undone", then "<transaction>.undone.1", ".2", …
[[nodiscard]] std::string undone_folder_name(std::string_view transaction, std::uint64_t n);

/// Whether `name` is one that `undone_folder_name` gives for `transaction`.
[[nodiscard]] bool is_undone_folder_name(std::string_view transaction, std::string_view name);

/// Whether `pending` installs exactly the `installed` pack (the same compact manifest text).
[[nodiscard]] GameResult<bool> pack_transaction_installed(const PendingPackInstall& pending,
                                                          const std::optional<Receipt>& installed);

/// Ends `pending`, which cannot finish. Dropped when it installs exactly the installed pack
/// and is not marked given up: only pending-pack.json goes; placed files, saved copies and
/// the distribution states stay. Otherwise undone: the `given_up` mark is written first, then
/// one decision per destination that the transaction or the installed pack names, placed as
/// the apply placed them:
/// - a saved copy in backups/<transaction> (under any spelling that places there) is copied
///   back when the destination is missing or still holds the transaction's content;
/// - without one, a destination the transaction recorded as created (`created_files`,
///   `new_archives`) that holds the transaction's content and not the installed pack's is
///   moved aside, into the first aside folder (`undone_folder_name`) whose folders on the way
///   to the file are folders and no links, at the first of <path as written>, "<…>.1",
///   "<…>.2", … that is free or a regular file of the same content (then only the game's
///   file goes). Everything is looked at without following a link; whatever stands in the
///   way is passed over and left as it is, and nothing is created or written through a link.
///   Across file systems the move is a copy and then the removal; without room for the copy
///   the file is removed only when the pack cache holds its bytes, else the undo fails as
///   NoSpace and resumes later;
/// - anything else stays: other content, or a file the transaction did not create, is the
///   player's.
/// Then distribution-pending.json when it describes this transaction, and pending-pack.json
/// last. Saved copies are never removed; the client is left as it is. Run again after a stop,
/// it finds its finished work. The caller holds the game-folder lock; every change goes
/// through `changes`.
[[nodiscard]] GameResult<PackTransactionEnd> end_unfinishable_pack(const GameFiles& files,
                                                                   const PendingPackInstall& pending,
                                                                   const std::optional<Receipt>& installed,
                                                                   const CancelSignal& cancel,
                                                                   const ProgressReporter& progress,
                                                                   PackFileChanges& changes);

}  // namespace veltra::game
