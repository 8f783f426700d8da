#include "game/pack/pack_changes.h"

#include <system_error>

#include "game/files/files.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> PackFileChanges::make(const PackFileChange& change, const CancelSignal& cancel) {
    if (const auto* write = std::get_if<WritePackRecord>(&change)) return write_file_atomic(write->path, write->text);
    if (const auto* copy = std::get_if<CopyPackFile>(&change)) {
        return copy_file_atomic(copy->from, copy->to, cancel, copy->replace);
    }
    std::error_code ec;
    if (const auto* move = std::get_if<MovePackFile>(&change)) {
        fs::create_directories(move->to.parent_path(), ec);
        if (ec) return fail(io_error_to_game_error(ec));
        return rename_no_replace(move->from, move->to);
    }
    fs::remove(std::get<RemovePackFile>(change).path, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    return {};
}

PackFileChanges& disk_pack_file_changes() {
    static PackFileChanges changes;
    return changes;
}

}  // namespace veltra::game
