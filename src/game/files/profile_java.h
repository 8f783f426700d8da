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

/// Checks the stored profile with `read_game_profile` (its failures are returned and
/// nothing is written), then edits profile.json as a document: "java_override" = `java`
/// (null for none); Set copies it to "java_preferred", Remove deletes that key, Keep leaves
/// it. Every other key the file holds survives, unknown ones included; without a file the
/// default profile is the document. Written atomically, keys in ascending byte order. A path
/// that is not valid UTF-8 is `Invalid` "Некорректные метаданные: path contains invalid UTF-8
/// characters" and nothing is written. profile.json is read and written below the game root
/// held open, never through a link (a link on the way or at its name is the link refusal).
[[nodiscard]] GameResult<void> store_java_choice(const RootAnchor& root,
                                                 const std::optional<std::filesystem::path>& java,
                                                 JavaPreferredEdit preferred);

}  // namespace veltra::game
