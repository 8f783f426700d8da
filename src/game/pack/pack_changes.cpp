#include "game/pack/pack_changes.h"

#include <system_error>

#include "game/files/files.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> PackFileChanges::make(const PackFileChange& change, const CancelSignal& cancel) {
    if (const auto* write = std::get_if<WritePackRecord>(&change)) return write_file_atomic(write->path, write->text);
    if (const auto* copy = std::get_if<CopyPackFile>(&change)) {
        if (copy->beneath.empty()) {
            return copy_file_atomic(copy->from, copy->to, cancel, copy->replace);
        }
        return copy_file_beneath(copy->beneath, copy->from, copy->to, cancel);
    }
    if (const auto* move = std::get_if<MovePackFile>(&change)) {
        if (!move->beneath.empty()) return move_file_beneath(move->beneath, move->from, move->to);
        std::error_code ec;
        fs::create_directories(move->to.parent_path(), ec);
        if (ec) return fail(io_error_to_game_error(ec));
        return rename_no_replace(move->from, move->to);
    }
    const auto& removal = std::get<RemovePackFile>(change);
    std::error_code ec;
    if (removal.folder < 0) {
        fs::remove(removal.path, ec);
    } else if (auto removed =
                   platform::remove_file_at(removal.folder, removal.path.filename());
               !removed) {
        ec = removed.error();
    }
    if (ec) return fail(io_error_to_game_error(ec));
    return {};
}

PackFileChanges& disk_pack_file_changes() {
    static PackFileChanges changes;
    return changes;
}

}  // namespace veltra::game
