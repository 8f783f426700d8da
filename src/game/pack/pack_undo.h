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
///   moved aside, into the first of 64 aside folders (`undone_folder_name`) that takes it,
///   at the first of <path as written>, "<…>.1", "<…>.2", … that is free or a regular file of
///   the same content (then only the game's file goes). A name that holds anything else or
///   cannot be read is passed over; a folder is passed over when a link or anything but a
///   folder stands on the way, a folder there cannot be searched, or the move or copy fails
///   in it; each folder passed over is logged with its reason. A move or copy that fails while
///   the game's file can no longer be read as the transaction's ends the undo with that
///   read's error. Across file systems the move is a copy and then the removal. When no
///   folder takes the file, or there is no room for the copy, it is removed only when the
///   pack cache holds its bytes; else the undo fails (naming the aside folder that failed
///   last, or as NoSpace) and resumes at the next check;
/// - anything else stays: other content, or a file the transaction did not create, is the
///   player's.
/// Then distribution-pending.json when it describes this transaction, and pending-pack.json
/// last. Saved copies are never removed; the client is left as it is. Run again after a stop,
/// it finds its finished work. The caller holds the game-folder lock; every change goes
/// through `changes`, and every file and folder, in the game and aside, is looked at, read
/// and changed from `root` one name at a time without following a link: a link met there
/// fails the undo with the link refusal, and nothing counts as handled unless it was judged
/// so.
[[nodiscard]] GameResult<PackTransactionEnd> end_unfinishable_pack(const RootAnchor& root,
                                                                   const PendingPackInstall& pending,
                                                                   const std::optional<Receipt>& installed,
                                                                   const CancelSignal& cancel,
                                                                   const ProgressReporter& progress,
                                                                   PackFileChanges& changes);

}  // namespace veltra::game
