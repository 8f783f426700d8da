#pragma once
// The game root held open, for tests of the roads that take it.

#include <filesystem>
#include <stdexcept>

#include "game/files/root_anchor.h"

namespace veltra::test {

/// The folder `root` (made when missing) held open as a game root; throws when it cannot be.
inline game::RootAnchor held_root(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    auto anchor = game::open_root_anchor(root);
    if (!anchor) throw std::runtime_error("the game root cannot be held open: " + anchor.error().message);
    return std::move(*anchor);
}

}  // namespace veltra::test
