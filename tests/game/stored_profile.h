#pragma once
// A game profile stored for a test under a root that need not exist yet, as the install stores
// it: below the root held open.

#include <filesystem>
#include <system_error>

#include "game/files/profile.h"
#include "game/files/root_anchor.h"

namespace veltra::game::testing {

inline GameResult<void> store_profile(const std::filesystem::path& root, const GameProfile& profile) {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    return save_game_profile(*anchor, profile);
}

}  // namespace veltra::game::testing
