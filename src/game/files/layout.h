#pragma once
// The folder layout under the game root and launcher.lock, the lock that keeps two writers
// out of the game files. Every step that writes or verifies game files takes the lock at
// its start and holds it until it returns; a taken lock answers `Busy` at once.

#include <filesystem>

#include "game/error.h"
#include "platform/file_lock.h"

namespace veltra::game {

/// shared/assets: the asset index and objects every installation uses.
[[nodiscard]] inline std::filesystem::path shared_assets_dir(const std::filesystem::path& root) {
    return root / "shared/assets";
}

/// Creates the profile folder, game folder, shared asset store, cache and logs folder (in
/// that order, with missing parents). The first failure is "Ошибка файлов: …".
[[nodiscard]] GameResult<void> ensure_game_layout(const std::filesystem::path& root);

/// The held launcher.lock. Move-only; destroying it releases the lock.
class GameFilesLock {
public:
    GameFilesLock(GameFilesLock&&) noexcept = default;
    GameFilesLock& operator=(GameFilesLock&&) noexcept = default;

    /// The locked descriptor, for handing a duplicate to a process that keeps the lock
    /// once this guard is gone.
    [[nodiscard]] int share_with_game() { return lock_.share_with_child(); }

private:
    friend GameResult<GameFilesLock> lock_game_files(const std::filesystem::path& root);
    explicit GameFilesLock(platform::FileLock lock) : lock_(std::move(lock)) {}
    platform::FileLock lock_;
};

/// The text of a taken lock.
inline constexpr const char* kGameFilesBusy = "Игровые файлы заняты Minecraft или другим экземпляром лаунчера.";

/// Ensures the layout, then takes launcher.lock (created when missing, never truncated)
/// without waiting: `Busy` when another process or another guard of this process holds it;
/// a link at the root or at the lock file is refused; other failures "Ошибка файлов: …".
[[nodiscard]] GameResult<GameFilesLock> lock_game_files(const std::filesystem::path& root);

}  // namespace veltra::game
