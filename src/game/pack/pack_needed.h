#pragma once
// Which cached copies the apply of a staged transaction reads, and filling the missing ones
// from the game directory: a file the transaction placed already holds the same content as
// the server's copy.

#include <vector>

#include "game/download/download_client.h"
#include "game/error.h"
#include "game/pack/pack_changes.h"
#include "game/pack/pack_records.h"
#include "support/cancel.h"

namespace veltra::game {

/// The entries of `pending` whose cached copy the apply reads but the pack cache lacks (missing
/// or of other content), in manifest order. The apply reads the cached copy of every archive
/// (its checks inspect it) and of every other entry whose destination does not hold the
/// entry's content, except a preserve entry whose destination exists. A missing copy whose
/// destination holds the entry's content is copied from there into the cache first and is
/// not listed. The caller holds the game-folder lock; every change goes through `changes`.
[[nodiscard]] GameResult<std::vector<const PackFile*>> uncached_pack_files(const RootAnchor& root,
                                                                           const PendingPackInstall& pending,
                                                                           const CancelSignal& cancel,
                                                                           PackFileChanges& changes);

}  // namespace veltra::game
