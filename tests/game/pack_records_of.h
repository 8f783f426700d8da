#pragma once
// The pack records of a test's game root, read as the roads read them: from the root held open.

#include <filesystem>
#include <optional>

#include "game/files/root_anchor.h"
#include "game/pack/pack_transaction.h"

namespace veltra::game {

/// `read_pending_pack` of the game root at `root`.
inline GameResult<PendingPackInstall> read_pending_pack_of(const std::filesystem::path& root) {
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    return read_pending_pack(*anchor);
}

/// `read_installed_pack` of the game root at `root`.
inline GameResult<std::optional<Receipt>> read_installed_pack_of(const std::filesystem::path& root) {
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    return read_installed_pack(*anchor);
}

}  // namespace veltra::game
