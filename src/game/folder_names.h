#pragma once
// The names of the game root's folders, shared by every layer of the game side. They only
// join names and neither create nor check anything.

#include <filesystem>

namespace veltra::game {

/// root/profiles/main: the one game profile (profile.json, game/, logs/).
[[nodiscard]] inline std::filesystem::path profile_dir(const std::filesystem::path& root) {
    return root / "profiles" / "main";
}
/// root/profiles/main/game: the Minecraft game directory.
[[nodiscard]] inline std::filesystem::path game_dir(const std::filesystem::path& root) {
    return profile_dir(root) / "game";
}
/// root/profiles/main/logs: launcher-diagnostics.jsonl and the launch logs.
[[nodiscard]] inline std::filesystem::path logs_dir(const std::filesystem::path& root) {
    return profile_dir(root) / "logs";
}
/// root/cache: the download cache.
[[nodiscard]] inline std::filesystem::path cache_dir(const std::filesystem::path& root) {
    return root / "cache";
}

}  // namespace veltra::game
