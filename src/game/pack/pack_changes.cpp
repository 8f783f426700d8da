/*
 * Carries out a single pack file change: the variant is tested for one kind after another, and the
 * matching file helper gets the change together with the root.
 */
#include "game/pack/pack_changes.h"

#include "game/files/files.h"

namespace veltra::game {

GameResult<void> PackFileChanges::make(const RootAnchor& root, const PackFileChange& change,
                                       const CancelSignal& cancel) {
    if (const auto* write = std::get_if<WritePackRecord>(&change)) {
        return write_file_atomic(root, write->path, write->text);
    }
    if (const auto* copy = std::get_if<CopyPackFile>(&change)) {
        return copy_file_atomic(root, copy->from, copy->to, cancel, copy->replace);
    }
    if (const auto* move = std::get_if<MovePackFile>(&change)) return move_file(root, move->from, move->to);
    // Only a removal can be left here. A kind added to the variant needs its own branch above, or
    // std::get throws.
    return remove_file(root, std::get<RemovePackFile>(change).path);
}

PackFileChanges& disk_pack_file_changes() {
    static PackFileChanges changes;
    return changes;
}

}  // namespace veltra::game
