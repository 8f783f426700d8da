#include "game/files/layout.h"

#include <system_error>

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/files/root_anchor.h"
#include "platform/fs_ops.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> ensure_game_layout(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    // Below the root, each folder is made one name at a time and never through a link.
    const fs::path profile = fs::path("profiles") / "main";
    for (const auto& folder : {profile, profile / "game", shared_assets_dir(fs::path()), fs::path("cache"),
                               profile / "logs"}) {
        if (auto made = platform::create_folders_beneath(root, folder); !made) {
            if (platform::is_link_refused(made.error())) return fail(link_in_managed_folder_error());
            return fail(io_error_to_game_error(made.error()));
        }
    }
    return {};
}

GameResult<GameFilesLock> lock_game_files(const fs::path& root) {
    if (auto layout = ensure_game_layout(root); !layout) return fail(layout.error());
    auto path = join_managed_path(root, "launcher.lock");
    if (!path) return fail(path.error());
    auto file = platform::FileLock::open_lock_file(*path);
    if (!file) {
        // A link slipped in at the lock file since the path was joined: refused as the join
        // refuses one.
        if (platform::is_link_refused(file.error())) return fail(link_in_managed_folder_error());
        return fail(io_error_to_game_error(file.error()));
    }
    // Whatever keeps the lock from being taken, the files are not ours to write now.
    auto lock = platform::FileLock::try_lock(std::move(*file), *path);
    if (!lock) return fail(game_error(GameErrorKind::Busy, kGameFilesBusy));
    return GameFilesLock(std::move(*lock));
}

}  // namespace veltra::game
