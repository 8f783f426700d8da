#include "game/files/layout.h"

#include <system_error>

#include "game/errors.h"
#include "game/files/paths.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> ensure_game_layout(const fs::path& root) {
    const auto profile = root / "profiles" / "main";
    for (const auto& folder : {profile, profile / "game", shared_assets_dir(root), root / "cache", profile / "logs"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(io_error_to_game_error(ec));
    }
    return {};
}

GameResult<GameFilesLock> lock_game_files(const fs::path& root) {
    if (auto layout = ensure_game_layout(root); !layout) return fail(layout.error());
    auto path = join_managed_path(root, "launcher.lock");
    if (!path) return fail(path.error());
    auto lock = platform::FileLock::try_acquire(*path);
    if (!lock) {
        if (platform::is_lock_busy(lock.error())) return fail(game_error(GameErrorKind::Busy, kGameFilesBusy));
        return fail(io_error_to_game_error(lock.error()));
    }
    return GameFilesLock(std::move(*lock));
}

}  // namespace veltra::game
