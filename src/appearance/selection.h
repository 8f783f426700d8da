#pragma once
// Which resource packs the game loads, in which order, and which shader pack it uses: the
// edits of options.txt and iris.properties the actions make, kept in step with the player's
// recorded choices in appearance.json. Called inside an action that holds the game-files lock.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "appearance/catalog.h"
#include "appearance/outcome.h"
#include "appearance/settings_files.h"
#include "appearance/state.h"

namespace veltra::appearance {

struct SetEnabled {
    std::vector<std::string> ids;
    bool on = false;
};
struct Move {
    std::string id;
    bool up = false;
};
struct ResetManaged {};
struct Reapply {};
struct ActivateInstalled {
    CatalogItem item;
    bool compatible = true;
};
using PackSelectionRequest = std::variant<SetEnabled, Move, ResetManaged, Reapply, ActivateInstalled>;

// Every file these read to decide and every file they write (appearance.json, options.txt,
// iris.properties, the packs checked and hashed, the folders listed) is reached from the game
// root held open, one name at a time, a folder swapped for a link on the way refused.

/// Changes options.txt and appearance.json, or neither (options.txt is put back when the
/// state file cannot be written after it).
[[nodiscard]] game::GameResult<void> apply_resource_packs(const game::RootAnchor& anchor, const PackView& view,
                                                          const PackSelectionRequest& request);

/// Selects the installed shader pack of that id, or turns shaders off without one.
[[nodiscard]] ActionOutcome select_shader_pack(const game::RootAnchor& anchor, const PackView& view,
                                               const std::optional<std::string>& id);

/// A page item id (a catalog id, or "<kind folder>:<lower-cased name>") to the name on disk.
[[nodiscard]] std::optional<std::string> resolve_item_file(const InstalledIndex& index, std::string_view id, addon_archive::AddonKind kind);

/// Whether the catalog holds an item of that kind with a matching file name.
[[nodiscard]] bool catalog_has_file(addon_archive::AddonKind kind, std::string_view name);

/// Edits both lists of the snapshot for one pack: off removes every entry of it; on appends
/// it to resourcePacks when missing and keeps incompatibleResourcePacks in step with `compatible`.
void set_pack_entry(OptionsSnapshot& options, std::string_view name, bool on, bool compatible);

/// The snapshot when its selected shader pack matches the name.
[[nodiscard]] std::optional<IrisSnapshot> clear_shader_if_selected(const IrisSnapshot& iris, std::string_view name);

}  // namespace veltra::appearance
