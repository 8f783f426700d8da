#pragma once
// What the add-ons page shows and the actions decide on: the launcher's own records in the
// profile folder (appearance.json with the player's resource-pack choices, appearance-user-
// mods.json with the mods the player imported), the modpack's view of its files, the add-on
// files of the game folder, and `load_appearance_state`, which joins them with the catalog
// and the game's settings into one row per catalog item and per own add-on file.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "addon_archive/addon_kind.h"
#include "appearance/settings_files.h"
#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/pack/pack_records.h"
#include "support/json.h"

namespace veltra::appearance {

/// appearance.json: catalog resource packs put into the game's list once, and the player's
/// last choice per catalog resource pack.
struct AppearanceState {
    std::set<std::string> introduced;
    std::map<std::string, bool> resource;
};

// Every file below the game root is read and written from the root held open, one name at a
// time and never through a link (`addon_archive/below_root.h`); paths name entries below it.

/// appearance.json at `path`; a missing file is the empty state.
[[nodiscard]] game::GameResult<AppearanceState> read_appearance_state(
    const game::RootAnchor& anchor, const std::filesystem::path& path);
/// Indented JSON (two spaces), "introduced" then "resource", both ascending.
[[nodiscard]] Result<std::string, JsonError> write_appearance_state(const AppearanceState& state);

/// The imported mods: lower-cased file name -> SHA-256 of the installed JAR.
using UserMods = std::map<std::string, std::string>;
[[nodiscard]] game::GameResult<UserMods> read_user_mods(const game::RootAnchor& root);
/// Records `installed`'s digest under `file_name` in appearance-user-mods.json (indented JSON,
/// keys ascending, written atomically).
[[nodiscard]] game::GameResult<void> remember_user_mod(const game::RootAnchor& root, const std::filesystem::path& installed,
                                                       UserMods mods, std::string_view file_name);
/// Removes the entry of `file_name` (absent is fine) and writes the record back.
[[nodiscard]] game::GameResult<void> forget_user_mod(const game::RootAnchor& root,
                                                     std::string_view file_name);

/// The modpack's files by lower-cased path, installed (pack.json) and staged
/// (pending-pack.json); config/iris.properties never appears.
struct PackView {
    std::map<std::string, game::PackFile> installed;
    std::map<std::string, game::PackFile> pending;
};
[[nodiscard]] game::GameResult<PackView> read_pack_manifest_for_addons(
    const game::RootAnchor& root);
/// "<kind folder>/<lower-cased name>".
[[nodiscard]] std::string pack_path_key(addon_archive::AddonKind kind, std::string_view file_name);
[[nodiscard]] bool pack_manages(const PackView& view, addon_archive::AddonKind kind, std::string_view file_name);
[[nodiscard]] const game::PackFile* installed_pack_file(const PackView& view, addon_archive::AddonKind kind, std::string_view file_name);

/// The add-on files of one kind in the game directory: lower-cased name -> name on disk. The
/// kind's folder is listed through its descriptor; a missing folder is an empty index.
using InstalledIndex = std::map<std::string, std::string>;
[[nodiscard]] game::GameResult<InstalledIndex> list_installed_addon_files(
    const game::RootAnchor& root, const std::filesystem::path& game_directory,
    addon_archive::AddonKind kind);

/// Whether the page manages that JAR: a catalog mod, or one the player imported that is
/// still the same file (hashed from the root held open).
[[nodiscard]] game::GameResult<bool> is_addon_mod(const game::RootAnchor& root, const PackView& view,
                                                  std::string_view file_name, const UserMods& mods);

struct AppearanceItem {
    std::string id;
    std::string title;
    std::string description;
    std::string source;
    std::string file_name;
    std::optional<std::string> image;
    bool recommended = false;
    bool animations = false;
    bool optimization = false;
    bool vr = false;
    bool installed = false;
    bool enabled = false;
    bool selected = false;
    bool removable = false;
    bool totem_installable = false;
    addon_archive::AddonKind kind = addon_archive::AddonKind::Resource;

    friend bool operator==(const AppearanceItem&, const AppearanceItem&) = default;
};

struct AppearanceOverview {
    std::vector<AppearanceItem> items;
    std::vector<std::string> notes;
};

[[nodiscard]] game::GameResult<AppearanceOverview> load_appearance_state(
    const game::RootAnchor& root, const PackView& view);
/// The rows of a game root that does not exist yet: nothing is installed, no file is read.
[[nodiscard]] AppearanceOverview load_catalog_only_state();

/// True when the options entry names the file ("file/" + a matching name).
[[nodiscard]] bool entry_refers_to(std::string_view entry, std::string_view file_name);

}  // namespace veltra::appearance
