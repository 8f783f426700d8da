#pragma once
// What the launch needs of the modpack: the installed pack may be started. The modpack
// distribution owns this check; until its records (pack.json, pending-pack.json) are read
// here, only an unfinished pack transaction is refused.

#include <filesystem>

#include "game/cancel.h"
#include "game/error.h"
#include "game/pack/pack_records.h"

namespace veltra::game {

/// Succeeds when the installed modpack may be launched; `Invalid` "Установка сборки не
/// завершена. Нажмите «Продолжить»." while a pack transaction is staged. Takes no lock:
/// the caller holds the game-folder lock or runs after the apply.
[[nodiscard]] GameResult<void> verify_installed_pack(const std::filesystem::path& root, const CancelSignal& cancel);

}  // namespace veltra::game
