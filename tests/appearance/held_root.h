#pragma once
// A test's folder held open as the game root that the add-ons' files lie below.

#include <gtest/gtest.h>

#include <filesystem>

#include "game/files/root_anchor.h"

namespace veltra::appearance::testing {

/// `folder` (which must exist) held open as the game root.
[[nodiscard]] inline game::RootAnchor held_root(const std::filesystem::path& folder) {
    auto anchor = game::open_root_anchor(folder);
    EXPECT_TRUE(anchor) << (anchor ? "" : anchor.error().message);
    return std::move(anchor).value();
}

}  // namespace veltra::appearance::testing
