#pragma once
// Every change the add-ons page makes to the game folder is one `AppearanceAction`, run by
// `run_appearance_action` on an add-ons worker under the game-files lock. The same frame
// serves the modpack after a pack change (`sync_appearance_after_pack`).

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "appearance/catalog.h"
#include "appearance/outcome.h"
#include "appearance/state.h"
#include "game/files/layout.h"

namespace veltra::appearance {

/// One operation over the items selected on the page: 0 install, 1 enable, 2 disable, 3 remove.
struct ApplySelection {
    std::vector<std::string> ids;
    addon_archive::AddonKind kind = addon_archive::AddonKind::Resource;
    int operation = 0;
};
struct ImportLocalFile {
    std::filesystem::path path;
    bool replace = false;
    addon_archive::AddonKind kind = addon_archive::AddonKind::Resource;
};
struct InstallCatalogItem {
    std::string id;
    std::filesystem::path path;
    bool replace = false;
};
struct InstallTotem {
    std::string id;
};
struct SetResourcePackEnabled {
    std::string id;
    bool on = false;
};
struct SelectShader {
    std::optional<std::string> id;
};
struct RemoveAddon {
    std::string id;
};
struct ResetResourcePacks {};
struct MoveResourcePack {
    std::string id;
    bool up = false;
};

using AppearanceAction = std::variant<ApplySelection, ImportLocalFile, InstallCatalogItem, InstallTotem,
                                      SetResourcePackEnabled, SelectShader, RemoveAddon, ResetResourcePacks,
                                      MoveResourcePack>;

/// Takes the game-files lock, reads the modpack's view, runs the action, releases the lock.
[[nodiscard]] ActionOutcome run_appearance_action(const std::filesystem::path& root, const AppearanceAction& action);

/// Called by the modpack after it applied a pack that has resource packs, without holding the
/// game-files lock: loads the catalog (its failure ignored), takes the lock and puts the
/// catalog packs the new pack provides into the game's pack list once, by the player's
/// recorded choices.
[[nodiscard]] game::GameResult<void> sync_appearance_after_pack(const std::filesystem::path& root,
                                                                const CatalogFetch& fetch = {});

/// The game files of one action: the game-files lock, and the game root held open once the lock
/// is held, from which every step of the action reaches the files below the root.
struct GameFiles {
    game::GameFilesLock lock;
    game::RootAnchor anchor;
};

/// Checks the layout folders and launcher.lock for links, takes the lock (`Busy` when held),
/// then opens the root.
[[nodiscard]] game::GameResult<GameFiles> open_game_files(const std::filesystem::path& root);

/// The freshly loaded rows, read without the lock from the root held open; a root that does
/// not exist yet has nothing installed.
[[nodiscard]] game::GameResult<AppearanceOverview> reload_addons_state(const std::filesystem::path& root);

/// "Выберите доступный элемент каталога."
[[nodiscard]] game::GameError missing_catalog_item_error();

}  // namespace veltra::appearance
