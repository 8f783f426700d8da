#pragma once
// Putting add-on files into the game folder and taking them out again: the import copy into
// the launcher's cache, the install with its checks, same-name detection and replace
// consent, backups in the profile, the built-in totem pack, and the removal into the backups
// that undoes itself when the game's settings cannot follow. Installs and removals run inside
// an action holding the game-files lock; the import copy takes no lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "appearance/catalog.h"
#include "appearance/outcome.h"
#include "appearance/state.h"

namespace veltra::appearance {

/// Copies the chosen file to cache/appearance-imports/<id>/<name>; the player's file is only
/// read. The new folder is removed again on any failure.
[[nodiscard]] game::GameResult<std::filesystem::path> copy_import_to_cache(const std::filesystem::path& root,
                                                                           const std::filesystem::path& source,
                                                                           addon_archive::AddonKind kind);

[[nodiscard]] ActionOutcome install_local_addon(const std::filesystem::path& root, const PackView& view, addon_archive::AddonKind kind,
                                                const std::filesystem::path& source, bool replace,
                                                const std::optional<CatalogItem>& item);

[[nodiscard]] ActionOutcome install_totem_pack(const std::filesystem::path& root, const PackView& view);

[[nodiscard]] ActionOutcome remove_addon(const std::filesystem::path& root, const PackView& view, addon_archive::AddonKind kind,
                                         std::string_view id);

/// profile/appearance-backups/<id>/<kind folder>/<name>, its folder created.
[[nodiscard]] game::GameResult<std::filesystem::path> backup_addon(const std::filesystem::path& root, addon_archive::AddonKind kind,
                                                                   std::string_view file_name);

/// The one file of the folder whose name matches (case ignored), nothing, or "В папке
/// назначения есть несколько ZIP с таким именем.".
[[nodiscard]] game::GameResult<std::optional<std::string>> find_same_name_file(const std::filesystem::path& folder,
                                                                                std::string_view name);

/// A rename that never replaces (both paths checked for links first).
[[nodiscard]] game::GameResult<void> move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace veltra::appearance
