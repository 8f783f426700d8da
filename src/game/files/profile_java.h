#pragma once
// Remembering the Java choice in profile.json: "java_override" holds the Java last chosen,
// "java_preferred" only a Java the player picked.

#include <filesystem>
#include <optional>

#include "game/error.h"
#include "game/files/profile.h"

namespace veltra::game {

/// What to do with "java_preferred" when "java_override" is stored.
enum class JavaPreferredEdit { Keep, Set, Remove };

/// Reads the profile (its failures are returned), then stores it again with
/// "java_override" = `java` (null for none); Set copies it to "java_preferred", Remove
/// deletes that key, Keep leaves it. Written atomically; every other field is unchanged.
[[nodiscard]] GameResult<void> load_game_profile(const std::filesystem::path& root,
                                                 const std::optional<std::filesystem::path>& java,
                                                 JavaPreferredEdit preferred);

}  // namespace veltra::game
