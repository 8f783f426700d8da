#include "game/files/profile_java.h"

namespace veltra::game {

GameResult<void> load_game_profile(const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& java,
                                   JavaPreferredEdit preferred) {
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());
    profile->java_override = java;
    if (preferred == JavaPreferredEdit::Set) profile->java_preferred = java;
    if (preferred == JavaPreferredEdit::Remove) profile->java_preferred.reset();
    // The record's writer refuses a path that is not valid UTF-8 ("Некорректные метаданные").
    return save_game_profile(root, *profile);
}

}  // namespace veltra::game
