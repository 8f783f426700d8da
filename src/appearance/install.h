#pragma once
// Putting add-on files into the game folder and taking them out again: the import copy into
// the launcher's cache, the install with its checks, same-name detection and replace
// consent, backups in the profile, the built-in totem pack, and the removal into the backups
// that undoes itself when the game's settings cannot follow. Installs and removals run inside
// an action holding the game-files lock; the import copy takes no such lock, only one on its
// own folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appearance/catalog.h"
#include "appearance/outcome.h"
#include "appearance/state.h"
#include "game/files/root_anchor.h"
#include "platform/file_lock.h"
#include "platform/unique_fd.h"

namespace veltra::appearance {

/// A chosen file's copy in cache/appearance-imports/<id>/, waiting for its install. Its
/// folder stays locked while this lives (`platform::FileLock::try_lock_folder`), so no
/// launcher's sweep of leftovers takes it meanwhile, whatever the clock says; the end removes
/// the copy and then the folder, and only then lets the lock go. Failures of that removal are
/// dropped. Move-only; any thread.
class ImportCopy {
public:
    /// The copy at `path`, in the folder `folder_lock` holds, which stands in the open folder
    /// `imports`.
    ImportCopy(std::filesystem::path path, platform::UniqueFd imports, platform::FileLock folder_lock)
        : path_(std::move(path)), imports_(std::move(imports)), folder_lock_(std::move(folder_lock)) {}
    ImportCopy(ImportCopy&& other) noexcept
        : path_(std::exchange(other.path_, {})),
          imports_(std::move(other.imports_)),
          folder_lock_(std::move(other.folder_lock_)) {}
    ImportCopy& operator=(ImportCopy&&) = delete;
    ~ImportCopy();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// The copy's folder, held open by its lock.
    [[nodiscard]] int folder() const { return folder_lock_.fd(); }

private:
    std::filesystem::path path_;
    platform::UniqueFd imports_;
    platform::FileLock folder_lock_;
};

/// Copies the chosen file to cache/appearance-imports/<id>/<name>; the player's file is only
/// read. The new folder is removed again on any failure.
[[nodiscard]] game::GameResult<ImportCopy> copy_import_to_cache(const std::filesystem::path& root,
                                                                const std::filesystem::path& source,
                                                                addon_archive::AddonKind kind);

// The install, the totem pack and the removal work below the game root held open (`anchor`,
// opened by the action once it holds the game-files lock): every folder on the way to a file
// is reached from the root one name at a time and never through a link, so a folder swapped
// for a link meanwhile is refused with the add-ons' link text and nothing outside the root is
// read to decide, made, written, moved or removed.

/// `source` is the file the player chose (opened by its path), or an import copy below the root.
[[nodiscard]] ActionOutcome install_local_addon(const game::RootAnchor& anchor,
                                                const PackView& view, addon_archive::AddonKind kind,
                                                const std::filesystem::path& source, bool replace,
                                                const std::optional<CatalogItem>& item);

[[nodiscard]] ActionOutcome install_totem_pack(const game::RootAnchor& anchor,
                                               const PackView& view);

[[nodiscard]] ActionOutcome remove_addon(const game::RootAnchor& anchor, const PackView& view,
                                         addon_archive::AddonKind kind, std::string_view id);

/// profile/appearance-backups/<id>/<kind folder>/<name>, its folder created.
[[nodiscard]] game::GameResult<std::filesystem::path> backup_addon(const game::RootAnchor& anchor,
                                                                   addon_archive::AddonKind kind,
                                                                   std::string_view file_name);

/// The one entry of the open folder `folder` whose name matches (case ignored), nothing, or
/// "В папке назначения есть несколько ZIP с таким именем.".
[[nodiscard]] game::GameResult<std::optional<std::string>> find_same_name_file(
    int folder, std::string_view name);

/// A rename between two folders below the root that never replaces.
[[nodiscard]] game::GameResult<void> move_without_replace(const game::RootAnchor& anchor,
                                                          const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

}  // namespace veltra::appearance
