/*
 * Applies the player's resource pack and shader choices to the game's settings, and keeps the
 * launcher's own record of the resource pack choices in step. A resource pack request loads the
 * saved state, the installed files and the options into memory, changes them through `Work`, and
 * writes only after every step has succeeded. The options file is written before the state file
 * and is put back if the state write fails. In the pack list the last entry is the top one. Files
 * the modpack manages are refused unless the catalog also lists them.
 */
#include "appearance/selection.h"

#include <algorithm>

#include "addon_archive/archive.h"
#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/folder_names.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::check_plain_path_below;
using addon_archive::in_addon_terms;
using addon_archive::inspect_addon_archive_below;
using addon_archive::invalid;
using addon_archive::kind_folder;
using addon_archive::kRequiredPackName;
using addon_archive::lower_case_full;
using addon_archive::open_plain_file_below;
using addon_archive::same_name_ignoring_case;
using game::GameErrorKind;
using game::GameResult;

namespace {

// Ignores the case of ASCII letters, so "AB12" and "ab12" are the same digest.
bool digest_matches(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

void remove_entries(std::vector<std::string>& list, std::string_view name) {
    std::erase_if(list, [&](const std::string& entry) { return entry_refers_to(entry, name); });
}

// Scans from the end, so with duplicate entries the topmost one is found. The index is valid only
// until the list changes.
std::optional<std::size_t> find_pack_entry(const std::vector<std::string>& list, std::string_view name) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (entry_refers_to(list[i], name)) return i;
    }
    return std::nullopt;
}

// The first item with this id decides: if it is not a resource pack, the answer is nothing and
// later items are not tried.
std::optional<CatalogItem> catalog_item(const std::vector<CatalogItem>& catalog, std::string_view id) {
    for (const CatalogItem& item : catalog) {
        if (item.id == id) return item.kind == AddonKind::Resource ? std::optional(item) : std::nullopt;
    }
    return std::nullopt;
}

// The index is keyed by the full lower-case name and holds the installed file's name, which is
// what gets written to the options.
std::optional<std::string> indexed(const InstalledIndex& index, std::string_view name) {
    const auto found = index.find(lower_case_full(name));
    return found == index.end() ? std::nullopt : std::optional(found->second);
}

bool managed_outside_catalog(const PackView& view, std::string_view file) {
    return pack_manages(view, AddonKind::Resource, file) && !catalog_has_file(AddonKind::Resource, file);
}

/// Whether the installed file is the one the modpack's record describes (size, then digest),
/// both read from the file held open.
GameResult<bool> matches_pack_record(const game::RootAnchor& anchor, const fs::path& path,
                                     const game::PackFile& record) {
    auto fd = open_plain_file_below(anchor, path);
    if (!fd) return fail(fd.error());
    // With no file to open, the answer is "not the same" rather than a failure.
    if (!*fd) return false;
    auto status = platform::open_file_status((*fd)->get());
    if (!status) return fail(game::io_error_to_game_error(status.error()));
    // A different size settles the answer without hashing the whole file.
    if (status->size != record.size) return false;
    auto digest = game::sha256_open_file((*fd)->get(), CancelSignal());
    if (!digest) return fail(digest.error());
    return digest_matches(*digest, record.sha256);
}

// One request's working set. It only borrows its data, so it must not outlive the caller's locals.
// The methods change `options` and `state` in memory and may stop halfway with a failure; the
// caller must then drop both without writing them.
struct Work {
    const game::RootAnchor& anchor;
    const fs::path& packs;  // game_dir/resourcepacks
    const PackView& view;
    const InstalledIndex& index;
    const std::vector<CatalogItem>& catalog;
    OptionsSnapshot& options;
    AppearanceState& state;

    // Gives a pack its first on or off setting, once per id: the insert both tests and marks it,
    // so later calls leave the player's changes alone. A saved choice wins; without one, the pack
    // stays on only if the options already list it.
    void introduce(const std::string& id, const std::string& file, bool compatible) {
        if (!state.introduced.insert(id).second) return;
        auto& packs_list = options.resource_packs;
        const bool listed = find_pack_entry(packs_list, file).has_value();
        const auto choice = state.resource.find(id);
        const bool on = choice != state.resource.end() ? choice->second : listed;
        set_pack_entry(options, file, on, compatible);
        // Only an entry that was just appended needs placing; one already listed keeps the
        // position it had.
        if (!on || listed || packs_list.size() < 2) return;
        const auto at = std::find_if(catalog.begin(), catalog.end(), [&](const CatalogItem& item) { return item.id == id; });
        if (at == catalog.end() || at + 1 == catalog.end()) return;
        // Moves the new last entry in front of the first listed pack that comes later in the
        // catalog. With catalog A, B, C and list [A, C], adding B gives [A, C, B], then [A, B, C].
        // If no later pack is listed, it stays on top.
        for (std::size_t i = 0; i + 1 < packs_list.size(); ++i) {
            const bool later = std::any_of(at + 1, catalog.end(), [&](const CatalogItem& item) {
                return item.kind == AddonKind::Resource && entry_refers_to(packs_list[i], item.filename);
            });
            if (later) {
                std::rotate(packs_list.begin() + static_cast<std::ptrdiff_t>(i), packs_list.end() - 1, packs_list.end());
                return;
            }
        }
    }

    // Handles the ids in order and stops at the first failure. A catalog pack may be switched
    // while it is not installed, in which case only the choice is stored; any other id needs an
    // installed file.
    GameResult<void> set_enabled(const SetEnabled& request) {
        for (const std::string& id : request.ids) {
            const auto file = resolve_item_file(index, id, AddonKind::Resource);
            if (file && managed_outside_catalog(view, *file)) return fail(invalid("Ресурспак управляется сборкой."));
            const auto item = catalog_item(catalog, id);
            if (item) {
                state.resource[id] = request.on;
                if (!file) {
                    // Dropping the mark lets `introduce` run once the file is installed and apply
                    // the choice stored above.
                    state.introduced.erase(id);
                    if (!request.on) {
                        remove_entries(options.resource_packs, item->filename);
                        remove_entries(options.incompatible_resource_packs, item->filename);
                    }
                    continue;
                }
                // The player has now decided, so `introduce` must not set this pack again.
                state.introduced.insert(id);
            } else if (!file) {
                return fail(invalid("Ресурспак больше недоступен."));
            }
            if (request.on) {
                // The archive is inspected before it is switched on, so one that fails inspection
                // never gets into the written options. An inspection without a compatibility
                // verdict counts as compatible.
                auto check =
                    inspect_addon_archive_below(anchor, packs / *file, AddonKind::Resource);
                if (!check) return fail(check.error());
                set_pack_entry(options, *file, true, check->value_or(true));
            } else {
                set_pack_entry(options, *file, false, true);
            }
        }
        return {};
    }

    // Swaps the pack with the nearest movable entry in the wanted direction; up means towards the
    // end of the list. With no such entry the request succeeds and changes nothing.
    GameResult<void> move(const Move& request) {
        const auto file = resolve_item_file(index, request.id, AddonKind::Resource);
        if (!file) return fail(invalid("Сначала установите ресурспак."));
        if (managed_outside_catalog(view, *file)) return fail(invalid("Ресурспак управляется сборкой."));
        auto& list = options.resource_packs;
        const auto at = find_pack_entry(list, *file);
        if (!at) return fail(invalid("Изменить порядок можно у активного ресурспака."));
        // Only installed add-on packs trade places. Built-in entries, missing files, the required
        // pack and packs managed by the modpack alone keep their positions: moving a up in
        // [file/a.zip, vanilla, file/b.zip] gives [file/b.zip, vanilla, file/a.zip], when both
        // files are installed and not managed.
        const auto movable = [&](const std::string& entry) {
            if (entry.size() < 5 || !entry.starts_with("file/")) return false;
            const std::string_view name = std::string_view(entry).substr(5);
            return !same_name_ignoring_case(name, kRequiredPackName) && indexed(index, name) &&
                   !managed_outside_catalog(view, name);
        };
        if (request.up) {
            for (std::size_t i = *at + 1; i < list.size(); ++i) {
                if (movable(list[i])) return std::swap(list[i], list[*at]), GameResult<void>{};
            }
        } else {
            // The test decrements the unsigned index first, so the loop starts just below the
            // pack, ends after index 0 and does not run at all when the pack is at the bottom.
            for (std::size_t i = *at; i-- > 0;) {
                if (movable(list[i])) return std::swap(list[i], list[*at]), GameResult<void>{};
            }
        }
        return {};
    }

    // Switches off the catalog's resource packs and leaves other entries in place. The choice is
    // stored as off even for packs that are not installed, so a later `introduce` keeps them off.
    void reset_managed() {
        for (const CatalogItem& item : catalog) {
            if (item.kind != AddonKind::Resource) continue;
            state.resource[item.id] = false;
            remove_entries(options.resource_packs, item.filename);
            remove_entries(options.incompatible_resource_packs, item.filename);
            if (indexed(index, item.filename)) {
                state.introduced.insert(item.id);
            } else {
                state.introduced.erase(item.id);
            }
        }
    }

    // Introduces catalog packs that came with the modpack and have not been introduced yet.
    // Catalog order matters when several are new, since each is placed relative to those already
    // listed.
    GameResult<void> reapply() {
        for (const CatalogItem& item : catalog) {
            if (item.kind != AddonKind::Resource) continue;
            const auto file = indexed(index, item.filename);
            const game::PackFile* record = file ? installed_pack_file(view, AddonKind::Resource, *file) : nullptr;
            if (!record || state.introduced.contains(item.id)) continue;
            auto same = matches_pack_record(anchor, packs / *file, *record);
            if (!same) return fail(same.error());
            // A file whose contents differ from the record is passed over without being marked, so
            // a later run checks it again.
            if (!*same) continue;
            auto check = inspect_addon_archive_below(anchor, packs / *file, AddonKind::Resource);
            if (!check) return fail(check.error());
            introduce(item.id, *file, check->value_or(true));
        }
        return {};
    }

    // Removes the required pack's entries and appends one at the end, which also repairs
    // duplicates and a wrong position. Without a record, an installed file or matching contents,
    // the list stays as it is.
    GameResult<void> keep_required_on_top() {
        const game::PackFile* record = installed_pack_file(view, AddonKind::Resource, kRequiredPackName);
        const auto file = indexed(index, kRequiredPackName);
        if (!record || !file) return {};
        auto same = matches_pack_record(anchor, packs / *file, *record);
        if (!same) return fail(same.error());
        if (!*same) return {};
        remove_entries(options.resource_packs, kRequiredPackName);
        options.resource_packs.push_back("file/" + *file);
        return {};
    }
};

}  // namespace

bool catalog_has_file(AddonKind kind, std::string_view name) {
    for (const CatalogItem& item : catalog_snapshot()) {
        if (item.kind == kind && same_name_ignoring_case(item.filename, name)) return true;
    }
    return false;
}

// Accepts either a catalog id or "<kind folder>:<key>". The key after the prefix is looked up as
// it stands, so it must already be in the index's lower-case form; a catalog file name is lowered
// here.
std::optional<std::string> resolve_item_file(const InstalledIndex& index, std::string_view id, AddonKind kind) {
    std::string key;
    bool from_catalog = false;
    for (const CatalogItem& item : catalog_snapshot()) {
        if (item.id == id && item.kind == kind) {
            key = lower_case_full(item.filename);
            from_catalog = true;
            break;
        }
    }
    if (!from_catalog) {
        const std::string prefix = std::string(kind_folder(kind)) + ":";
        if (!id.starts_with(prefix)) return std::nullopt;
        key = id.substr(prefix.size());
    }
    // The required pack never resolves, so no id can lead to switching or moving its file.
    if (kind == AddonKind::Resource && same_name_ignoring_case(key, kRequiredPackName)) return std::nullopt;
    const auto found = index.find(key);
    return found == index.end() ? std::nullopt : std::optional(found->second);
}

// Switching on keeps the position of an entry already listed and appends a new one on top. The
// incompatible list names the pack only while it is on and not compatible; switching off clears
// both lists and ignores `compatible`.
void set_pack_entry(OptionsSnapshot& options, std::string_view name, bool on, bool compatible) {
    if (!on) {
        remove_entries(options.resource_packs, name);
        remove_entries(options.incompatible_resource_packs, name);
        return;
    }
    if (!find_pack_entry(options.resource_packs, name)) options.resource_packs.push_back("file/" + std::string(name));
    if (compatible) {
        remove_entries(options.incompatible_resource_packs, name);
    } else if (!find_pack_entry(options.incompatible_resource_packs, name)) {
        options.incompatible_resource_packs.push_back("file/" + std::string(name));
    }
}

// Returns the settings exactly as read, with the shader still named in them, when `name` is the
// selected one. Nothing is written here.
std::optional<IrisSnapshot> clear_shader_if_selected(const IrisSnapshot& iris, std::string_view name) {
    if (iris.shader_pack && same_name_ignoring_case(*iris.shader_pack, name)) return iris;
    return std::nullopt;
}

GameResult<void> apply_resource_packs(const game::RootAnchor& anchor, const PackView& view,
                                      const PackSelectionRequest& request) {
    const fs::path& root = anchor.path();
    const fs::path state_path = game::profile_dir(root) / "appearance.json";
    auto state = read_appearance_state(anchor, state_path);
    if (!state) return fail(state.error());
    // Serialized before any change, so the comparison below can tell whether the request altered
    // the state at all.
    auto before = write_appearance_state(*state);
    if (!before) return fail(game::invalid_metadata_error(before.error()));
    const fs::path game_directory = game::game_dir(root);
    auto index = list_installed_addon_files(anchor, game_directory, AddonKind::Resource);
    if (!index) return fail(index.error());
    auto options = read_options_resource_packs(anchor, game_directory);
    if (!options) return fail(options.error());
    const std::vector<CatalogItem> catalog = catalog_snapshot();
    const fs::path packs = game_directory / "resourcepacks";
    Work work{anchor, packs, view, *index, catalog, *options, *state};

    GameResult<void> done = std::visit(
        [&](const auto& r) -> GameResult<void> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, SetEnabled>) {
                return work.set_enabled(r);
            } else if constexpr (std::is_same_v<R, Move>) {
                return work.move(r);
            } else if constexpr (std::is_same_v<R, ResetManaged>) {
                work.reset_managed();
                return {};
            } else if constexpr (std::is_same_v<R, Reapply>) {
                return work.reapply();
            } else {
                // The remaining request carries a catalog item and its compatibility. If the file
                // is not installed, this step changes nothing.
                if (const auto file = indexed(*index, r.item.filename)) work.introduce(r.item.id, *file, r.compatible);
                return {};
            }
        },
        request);
    if (!done) return done;
    // Runs after every kind of request, because a move or a newly added pack may have ended up
    // above the required one.
    if (auto top = work.keep_required_on_top(); !top) return top;

    // Serializing the state and checking its path come before the first write, so a failure in
    // either leaves both files untouched.
    auto after = write_appearance_state(*state);
    if (!after) return fail(game::invalid_metadata_error(after.error()));
    if (auto checked = check_plain_path_below(anchor, state_path); !checked) return checked;
    auto replaced = write_options_resource_packs(anchor, *options);
    if (!replaced) return fail(replaced.error());
    // An unchanged state needs no write; a plain move, for example, touches only the options.
    if (*after == *before) return {};
    if (auto written = in_addon_terms(game::write_file_atomic(anchor, state_path, *after));
        !written) {
        // A false value means the options write replaced nothing, so there is nothing to undo.
        // Otherwise the old options are restored, so that the game's settings do not run ahead of
        // the saved state; if that fails too, the error carries both messages.
        if (!*replaced) return written;
        if (auto restored = restore_options_file(anchor, *options); !restored) {
            return fail(game::game_error(GameErrorKind::Io, written.error().message + " Не удалось восстановить настройки Minecraft: " +
                                                                restored.error().message));
        }
        return written;
    }
    return {};
}

// Selects the shader with this id, or turns shaders off when there is no id: `file` then stays
// empty and is written that way. All checks on the file come before the settings are read or
// written, so a refused shader leaves the current selection alone.
ActionOutcome select_shader_pack(const game::RootAnchor& anchor, const PackView& view,
                                 const std::optional<std::string>& id) {
    const fs::path game_directory = game::game_dir(anchor.path());
    std::optional<std::string> file;
    if (id) {
        auto index = list_installed_addon_files(anchor, game_directory, AddonKind::Shader);
        if (!index) return index.error();
        file = resolve_item_file(*index, *id, AddonKind::Shader);
        if (!file) return invalid("Сначала установите шейдер.");
        if (pack_manages(view, AddonKind::Shader, *file) && !catalog_has_file(AddonKind::Shader, *file)) {
            return invalid("Шейдер управляется сборкой.");
        }
        // Only a failed inspection matters here; the compatibility verdict is not used for
        // shaders.
        if (auto check = inspect_addon_archive_below(anchor, game_directory / "shaderpacks" / *file,
                                                     AddonKind::Shader);
            !check) {
            return check.error();
        }
    }
    auto iris = read_iris_settings(anchor, game_directory);
    if (!iris) return iris.error();
    auto written = write_iris_settings(anchor, *iris, file);
    return done_or_failed(written, id ? "Шейдер выбран." : "Шейдеры отключены.");
}

}  // namespace veltra::appearance
