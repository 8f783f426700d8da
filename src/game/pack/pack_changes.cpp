#include "game/pack/pack_changes.h"

#include <system_error>

#include "game/files/files.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

// The folders of `to`: below `beneath` created one by one and never through a link, without
// it all at once.
GameResult<void> create_parents(const fs::path& to, const fs::path& beneath) {
    std::error_code ec;
    if (beneath.empty()) {
        fs::create_directories(to.parent_path(), ec);
    } else if (auto made = platform::create_folders_beneath(
                   beneath, to.parent_path().lexically_relative(beneath));
               !made) {
        ec = made.error();
    }
    if (ec) return fail(io_error_to_game_error(ec));
    return {};
}

}  // namespace

GameResult<void> PackFileChanges::make(const PackFileChange& change, const CancelSignal& cancel) {
    if (const auto* write = std::get_if<WritePackRecord>(&change)) return write_file_atomic(write->path, write->text);
    if (const auto* copy = std::get_if<CopyPackFile>(&change)) {
        if (!copy->beneath.empty()) {
            if (auto made = create_parents(copy->to, copy->beneath); !made) return made;
        }
        return copy_file_atomic(copy->from, copy->to, cancel, copy->replace);
    }
    if (const auto* move = std::get_if<MovePackFile>(&change)) {
        if (auto made = create_parents(move->to, move->beneath); !made) return made;
        return rename_no_replace(move->from, move->to);
    }
    const auto& removal = std::get<RemovePackFile>(change);
    std::error_code ec;
    if (removal.folder < 0) {
        fs::remove(removal.path, ec);
    } else if (auto removed =
                   platform::remove_folder_entry(removal.folder, removal.path.filename());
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
