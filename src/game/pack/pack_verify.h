#pragma once
// What the launch needs of the modpack: the installed pack may be started.

#include <filesystem>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/pack/pack_records.h"
#include "support/cancel.h"

namespace veltra::game {

/// Succeeds when the installed modpack may be launched: `Invalid` "Установка сборки не
/// завершена. Нажмите «Продолжить»." while a pack transaction is staged; pack.json read back
/// under the manifest rules; every "replace" file by size and SHA-256, hashed on every core,
/// the first failure in manifest order deciding (`Integrity` "Требуется восстановление
/// сборки: " + its path). Takes no lock: the caller holds the game-folder lock or runs after
/// the apply. The records are read, and the files placed and hashed, from the game root held
/// open, never through a link (a link on the way is the link refusal).
[[nodiscard]] GameResult<void> verify_installed_pack(const RootAnchor& root, const CancelSignal& cancel);
/// The same of the game root at `root`, held open for the check.
[[nodiscard]] GameResult<void> verify_installed_pack(const std::filesystem::path& root, const CancelSignal& cancel);

}  // namespace veltra::game
