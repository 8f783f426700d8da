/*
 * Carries out add-ons actions and reports each as a done text or an error. An action first passes
 * through open_game_files, which yields the lock and the held root, then gets the modpack's view
 * from the manifest, and run_variant picks the branch for its type. Selections from the page are
 * checked again against state loaded under that lock before anything changes. The sync after a
 * pack change goes through the same steps, while reloading the rows takes no lock and copes with a
 * root that is absent.
 */
#include "appearance/actions.h"

#include <algorithm>

#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "appearance/install.h"
#include "appearance/selection.h"
#include "game/folder_names.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::check_plain_path;
using addon_archive::check_plain_path_below;
using addon_archive::in_addon_terms;
using addon_archive::invalid;
using addon_archive::kTotemId;
using addon_archive::open_root_if_present;
using addon_archive::plain_file_metadata_below;
using game::GameErrorKind;
using game::GameResult;

namespace {

// Decides whether one row allows the operation, given the size of the whole selection. Mods pass
// only for removal. Enabling a shader needs a selection of exactly one, because select_shader_pack
// takes a single id; an unknown operation number suits nothing.
bool suits(const AppearanceItem& row, AddonKind kind, int operation, std::size_t count) {
    if (row.kind != kind) return false;
    switch (operation) {
        case 0: return kind != AddonKind::Mod && !row.installed && row.totem_installable;
        case 1: return kind != AddonKind::Mod && (kind != AddonKind::Shader || count == 1) && row.installed && !row.enabled;
        case 2: return kind != AddonKind::Mod && row.installed && row.enabled;
        case 3: return row.installed && row.removable;
        default: return false;
    }
}

// All or nothing up to the first change: the rows are loaded afresh, and one unsuitable row
// refuses the whole selection. Only removal can stop halfway, since it works archive by archive.
ActionOutcome apply_selection(const game::RootAnchor& root, const PackView& view,
                              const ApplySelection& action) {
    auto state = load_appearance_state(root, view);
    if (!state) return state.error();
    std::vector<const AppearanceItem*> rows;
    for (const AppearanceItem& row : state->items) {
        if (std::find(action.ids.begin(), action.ids.end(), row.id) != action.ids.end()) rows.push_back(&row);
    }
    // The size comparison catches ids that have vanished and ids given twice: for {a, a} with one
    // row a, one row is found against two ids, so the selection is refused. The empty check keeps
    // ids.front() below valid.
    const bool valid = !rows.empty() && rows.size() == action.ids.size() &&
                       std::all_of(rows.begin(), rows.end(), [&](const AppearanceItem* row) {
                           return suits(*row, action.kind, action.operation, action.ids.size());
                       });
    if (!valid) return invalid("Выбранные элементы изменились или не подходят для этого действия.");
    const std::string count = std::to_string(action.ids.size());
    switch (action.operation) {
        // The ids are not passed on: suits has already required totem_installable of each selected
        // row.
        case 0: return install_totem_pack(root, view);
        case 1:
        case 2:
            if (action.kind == AddonKind::Shader) {
                // Enabling hands over the one id that suits guaranteed; disabling hands over none,
                // which leaves no shader selected whichever ids were sent.
                return select_shader_pack(root, view, action.operation == 1 ? std::optional(action.ids.front()) : std::nullopt);
            }
            return done_or_failed(apply_resource_packs(root, view, SetEnabled{action.ids, action.operation == 1}),
                                  std::string(action.operation == 1 ? "Включено" : "Отключено") + " ресурспаков: " + count + ".");
        default: break;
    }
    // Removals are not rolled back. If the third of five fails, i is 2 and the error reads
    // "Удалено 2 из 5." before its own message, keeping its kind; a failure on the first is
    // returned unchanged, as nothing was removed.
    for (std::size_t i = 0; i < action.ids.size(); ++i) {
        ActionOutcome removed = remove_addon(root, view, action.kind, action.ids[i]);
        if (auto* error = std::get_if<game::GameError>(&removed)) {
            if (i == 0) return removed;
            return game::game_error(error->kind, "Удалено " + std::to_string(i) + " из " + count + ". " + error->message);
        }
    }
    return Done{"Удалено архивов: " + count + ". Копии сохранены в профиле."};
}

ActionOutcome run_variant(const game::RootAnchor& root, const PackView& view,
                          const AppearanceAction& action) {
    return std::visit(
        [&](const auto& a) -> ActionOutcome {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ApplySelection>) {
                return apply_selection(root, view, a);
            } else if constexpr (std::is_same_v<A, ImportLocalFile>) {
                return install_local_addon(root, view, a.kind, a.path, a.replace, std::nullopt);
            } else if constexpr (std::is_same_v<A, InstallCatalogItem>) {
                // Kind and catalog data come from the loaded catalog, the action supplies only id
                // and file. The loop walks a copy, so the catalog's mutex is not held during the
                // installation.
                for (const CatalogItem& item : catalog_snapshot()) {
                    if (item.id != a.id) continue;
                    // The totem cannot be installed from a chosen file here; leaving the loop ends
                    // in the same error as an unknown id.
                    if (item.id == kTotemId) break;
                    return install_local_addon(root, view, item.kind, a.path, a.replace, item);
                }
                return missing_catalog_item_error();
            } else if constexpr (std::is_same_v<A, InstallTotem>) {
                // The id alone is not enough: the loaded catalog must also list the totem,
                // otherwise the player is asked for a ZIP.
                if (a.id == kTotemId && find_totem_catalog_item()) return install_totem_pack(root, view);
                return invalid("Выберите ZIP со страницы автора.");
            } else if constexpr (std::is_same_v<A, SetResourcePackEnabled>) {
                return done_or_failed(apply_resource_packs(root, view, SetEnabled{{a.id}, a.on}),
                                      a.on ? "Выбор ресурспака: включён." : "Выбор ресурспака: выключен.");
            } else if constexpr (std::is_same_v<A, SelectShader>) {
                return select_shader_pack(root, view, a.id);
            } else if constexpr (std::is_same_v<A, RemoveAddon>) {
                // This action carries no kind and removes shaders; other kinds are removed through
                // ApplySelection.
                return remove_addon(root, view, AddonKind::Shader, a.id);
            } else if constexpr (std::is_same_v<A, ResetResourcePacks>) {
                return done_or_failed(apply_resource_packs(root, view, ResetManaged{}), "Управляемые ресурспаки отключены.");
            } else {
                // MoveResourcePack is the one alternative left for this branch. A new action type
                // with id and up members would land here without a compile error, so give it a
                // branch of its own above.
                return done_or_failed(apply_resource_packs(root, view, Move{a.id, a.up}), "Порядок ресурспаков сохранён.");
            }
        },
        action);
}

}  // namespace

game::GameError missing_catalog_item_error() { return invalid("Выберите доступный элемент каталога."); }

GameResult<GameFiles> open_game_files(const fs::path& root) {
    // The root's own path, down to the root itself, is walked by its path: the anchor may only
    // be opened once the lock's layout exists. Below the root, each layout folder and
    // launcher.lock are looked at from the root held open, when there is a root already.
    if (auto checked = check_plain_path(root); !checked) return fail(checked.error());
    // A root that cannot be opened yet skips these checks and is left to the lock and the second
    // opening below.
    if (auto early = game::open_root_anchor(root)) {
        const fs::path& held = early->path();
        for (const fs::path& folder :
             {game::profile_dir(held), game::game_dir(held), game::shared_assets_dir(held),
              game::cache_dir(held), game::logs_dir(held)}) {
            if (auto checked = check_plain_path_below(*early, folder); !checked)
                return fail(checked.error());
        }
        // Only an error matters here; the metadata itself is not used.
        if (auto lock_file = plain_file_metadata_below(*early, held / "launcher.lock");
            !lock_file) {
            return fail(lock_file.error());
        }
    }
    auto lock = game::lock_game_files(root);
    if (!lock) return fail(lock.error());
    // Opened again because the early anchor ended with its block, and on a first run the root may
    // not have existed before the lock was taken.
    auto anchor = in_addon_terms(game::open_root_anchor(root));
    if (!anchor) return fail(anchor.error());
    // The anchor is the later member of GameFiles, so it is destroyed first and the root is closed
    // before the lock is released.
    return GameFiles{std::move(*lock), std::move(*anchor)};
}

ActionOutcome run_appearance_action(const fs::path& root, const AppearanceAction& action) {
    // Has to live until run_variant returns, since its destruction releases the lock.
    auto files = open_game_files(root);
    if (!files) return files.error();
    auto view = read_pack_manifest_for_addons(files->anchor);
    if (!view) return view.error();
    return run_variant(files->anchor, *view, action);
}

GameResult<void> sync_appearance_after_pack(const fs::path& root, const CatalogFetch& fetch) {
    (void)load_catalog(root, fetch);
    // Taken after the catalog load, so a slow download does not keep the game files locked.
    auto files = open_game_files(root);
    if (!files) return fail(files.error());
    auto view = read_pack_manifest_for_addons(files->anchor);
    if (!view) return fail(view.error());
    return apply_resource_packs(files->anchor, *view, Reapply{});
}

GameResult<AppearanceOverview> reload_addons_state(const fs::path& root) {
    auto anchor = open_root_if_present(root);
    if (!anchor) return fail(anchor.error());
    // An absent root is no error: the rows then come from the catalog alone.
    if (!*anchor) return load_catalog_only_state();
    auto view = read_pack_manifest_for_addons(**anchor);
    if (!view) return fail(view.error());
    return load_appearance_state(**anchor, *view);
}

}  // namespace veltra::appearance
