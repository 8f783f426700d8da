/*
 * Joins the catalog with the player's recorded choices, the game's own settings and the files in
 * the add-on folders into one sorted list of rows. load_appearance_state does the reading and
 * join_appearance_items the joining, with a PackView from read_pack_manifest_for_addons deciding
 * which files belong to the pack and not to the player. Files are looked up by names lower-cased
 * with lower_case_full, so the index, the manifests and the record of the player's mods must build
 * their keys alike. That record maps a JAR's name to its digest: remember_user_mod and
 * forget_user_mod rewrite it whole, and is_addon_mod checks it against the file on disk.
 */
#include "appearance/state.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "appearance/catalog.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/manifest_rules.h"
#include "platform/folder_entries.h"
#include "support/json_record.h"
#include "support/utf8.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::check_file_name_component;
using addon_archive::check_zip_file_name;
using addon_archive::in_addon_terms;
using addon_archive::is_auth_mod_name;
using addon_archive::kind_extension;
using addon_archive::kind_folder;
using addon_archive::kRequiredPackName;
using addon_archive::kTotemId;
using addon_archive::lower_case_full;
using addon_archive::open_addon_folder_if_present;
using addon_archive::open_plain_file_below;
using addon_archive::read_plain_file_below;
using addon_archive::same_name_ignoring_case;
using game::GameErrorKind;
using game::GameResult;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 33'554'432;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

/// The bytes of a JSON file of the profile of at most 32 MiB: nothing when missing.
GameResult<std::optional<std::string>> read_profile_bytes(const game::RootAnchor& anchor, const fs::path& path) {
    return read_plain_file_below(anchor, path, kMaxManifestBytes, "Слишком большой манифест оформления.");
}

// Gives the parser the limit that read_profile_bytes applies, so a file let through there is not
// refused here for its size.
JsonReadOptions profile_json_options() {
    JsonReadOptions options;
    options.max_bytes = kMaxManifestBytes;
    return options;
}

/// The manifest of a pack record file as a map keyed by lower-cased path.
template <class Record>
GameResult<std::map<std::string, game::PackFile>> read_pack_files(const game::RootAnchor& anchor,
                                                                  const fs::path& path) {
    auto bytes = read_profile_bytes(anchor, path);
    if (!bytes) return fail(bytes.error());
    std::map<std::string, game::PackFile> files;
    // No record file means no files of the pack: an empty map, not an error.
    if (!*bytes) return files;
    auto record = read_json_text<Record>(**bytes, profile_json_options());
    if (!record) return fail(game::invalid_metadata_error(record.error()));
    if (auto valid = game::strip_iris_properties_entry(record->manifest); !valid) return fail(valid.error());
    for (game::PackFile& file : record->manifest.files) {
        // Built before the next line moves `file` into the map.
        std::string key = lower_case_full(file.path);
        files.insert_or_assign(std::move(key), std::move(file));  // a later one of two spellings wins
    }
    return files;
}

// Searches from the end, because the later entry has the higher priority when a pack is listed
// twice. The test lowers `i` after comparing: three entries are tried as 2, 1, 0, and an empty
// list is not entered.
std::optional<std::size_t> last_entry(const std::vector<std::string>& list, std::string_view file_name) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (entry_refers_to(list[i], file_name)) return i;
    }
    return std::nullopt;
}

// Needs finished rows, as it goes by their `enabled` and `file_name`. It adds texts to `notes` and
// changes no row.
void compatibility_hints(std::vector<std::string>& notes, const std::vector<AppearanceItem>& rows,
                         const std::vector<std::string>& active, const std::vector<CatalogItem>& catalog) {
    const auto enabled = [&](std::string_view id) {
        return std::any_of(rows.begin(), rows.end(), [&](const AppearanceItem& row) { return row.id == id && row.enabled; });
    };
    const auto row_of = [&](std::string_view id) -> const AppearanceItem* {
        for (const AppearanceItem& row : rows) {
            if (row.id == id) return &row;
        }
        return nullptr;
    };
    // Looks for an enabled row whose catalog item is a resource pack marked `animations`. The base
    // pack is left out, since it must not count as an extra to itself.
    const bool animation_extra = std::any_of(rows.begin(), rows.end(), [&](const AppearanceItem& row) {
        return row.enabled && row.id != "fresh-animations" && std::any_of(catalog.begin(), catalog.end(), [&](const CatalogItem& item) {
                   return item.id == row.id && item.kind == AddonKind::Resource && item.animations;
               });
    });
    if (!enabled("fresh-animations") && animation_extra) {
        notes.emplace_back("Дополнения Fresh Animations могут работать неправильно без основного ресурспака.");
    }
    if (enabled("shrimps-immersive-interfaces") && enabled("pinkus-pink-gui-pack")) {
        // row_of cannot return null for either id: `enabled` has just found a row for both.
        const AppearanceItem* first = row_of("shrimps-immersive-interfaces");
        const AppearanceItem* second = row_of("pinkus-pink-gui-pack");
        const auto first_at = last_entry(active, first->file_name);
        const auto second_at = last_entry(active, second->file_name);
        // The later entry of the list is on top: with the first pack at 4 and the second at 2, the
        // first is named.
        const AppearanceItem* top = first_at && (!second_at || *first_at > *second_at) ? first : second;
        notes.push_back("Оба ресурспака меняют интерфейс. При совпадении текстур приоритет у «" + top->title + "».");
    }
    if (enabled("3dplus") && enabled("actually-3d-plants")) {
        notes.emplace_back(
            "3D Plus и Actually 3D Flowers & Plants могут менять одни модели. При совпадении приоритет у верхнего "
            "активного пакета.");
    }
}

}  // namespace

// Only entries with the prefix `file/`, five characters long, name a file: `file/Foo.zip` refers
// to `foo.zip`, while a bare `Foo.zip` refers to nothing.
bool entry_refers_to(std::string_view entry, std::string_view file_name) {
    return entry.size() >= 5 && entry.starts_with("file/") && same_name_ignoring_case(entry.substr(5), file_name);
}

GameResult<AppearanceState> read_appearance_state(const game::RootAnchor& anchor,
                                                  const fs::path& path) {
    auto bytes = read_bounded_settings_file(anchor, path);
    if (!bytes) return fail(bytes.error());
    AppearanceState state;
    // A missing file is a player without recorded choices, not an error.
    if (!*bytes) return state;
    auto document = parse_json_strict(**bytes);
    if (!document) return fail(game::invalid_metadata_error(document.error()));
    if (!document->is_object()) return fail(game::invalid_metadata_error("expected an object"));
    // Both keys may be absent, but one of the wrong type refuses the whole file. Other keys are
    // not kept, and as write_appearance_state puts out just these two, a rewrite drops the rest.
    if (const auto introduced = document->find("introduced"); introduced != document->end()) {
        if (!introduced->is_array()) return fail(game::invalid_metadata_error("\"introduced\" must be an array of strings"));
        for (const auto& id : *introduced) {
            if (!id.is_string()) return fail(game::invalid_metadata_error("\"introduced\" must be an array of strings"));
            state.introduced.insert(id.get<std::string>());
        }
    }
    if (const auto resource = document->find("resource"); resource != document->end()) {
        if (!resource->is_object()) return fail(game::invalid_metadata_error("\"resource\" must map ids to booleans"));
        for (const auto& [id, on] : resource->items()) {
            if (!on.is_boolean()) return fail(game::invalid_metadata_error("\"resource\" must map ids to booleans"));
            state.resource[id] = on.get<bool>();
        }
    }
    return state;
}

Result<std::string, JsonError> write_appearance_state(const AppearanceState& state) {
    // Both keys are created up front, so they are present, and in this order, even when nothing is
    // recorded.
    nlohmann::ordered_json document = {{"introduced", nlohmann::ordered_json::array()},
                                       {"resource", nlohmann::ordered_json::object()}};
    for (const std::string& id : state.introduced) document["introduced"].push_back(id);
    for (const auto& [id, on] : state.resource) document["resource"][id] = on;
    try {
        // dump throws on text that is not UTF-8; the catch turns that into an error, so callers
        // need no handler of their own.
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(JsonError{error.what()});
    }
}

namespace {

fs::path user_mods_path(const game::RootAnchor& root) {
    return game::profile_dir(root.path()) / "appearance-user-mods.json";
}

// Takes the result of the read as it is, so a failed read is passed on. `document` stays unset for
// a missing file, which gives an empty map; a file that holds the JSON value null is set and is
// refused as not being an object.
GameResult<UserMods> user_mods_from(const GameResult<std::optional<std::string>>& bytes) {
    if (!bytes) return fail(bytes.error());
    std::optional<nlohmann::json> document;
    if (*bytes) {
        auto parsed = parse_json_strict(**bytes, profile_json_options());
        if (!parsed) return fail(game::invalid_metadata_error(parsed.error()));
        document = std::move(*parsed);
    }
    UserMods mods;
    if (!document) return mods;
    if (!document->is_object()) return fail(game::invalid_metadata_error("expected a map of texts"));
    for (const auto& [name, digest] : document->items()) {
        if (!digest.is_string()) return fail(game::invalid_metadata_error("expected a map of texts"));
        mods[name] = digest.get<std::string>();
    }
    return mods;
}

}  // namespace

GameResult<UserMods> read_user_mods(const game::RootAnchor& root) {
    return user_mods_from(read_profile_bytes(root, user_mods_path(root)));
}

namespace {

GameResult<std::string> user_mods_text(const UserMods& mods) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [name, digest] : mods) document[name] = digest;
    try {
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(game::invalid_metadata_error(error.what()));
    }
}

GameResult<void> write_user_mods(const game::RootAnchor& root, const UserMods& mods) {
    // The text is complete before the file is touched, so a name that cannot be written as JSON
    // leaves the old record in place.
    auto text = user_mods_text(mods);
    if (!text) return fail(text.error());
    return in_addon_terms(game::write_file_atomic(root, user_mods_path(root), *text));
}

}  // namespace

// Call it once the JAR is in place, as the digest is taken from the file on disk. `mods` is a copy
// and is written out whole: an entry missing from the map passed in is lost from the record.
GameResult<void> remember_user_mod(const game::RootAnchor& root, const fs::path& installed, UserMods mods,
                                   std::string_view file_name) {
    auto file = open_plain_file_below(root, installed);
    if (!file) return fail(file.error());
    // The open reports a missing file as success with nothing in it; here that has to be an error,
    // since there is nothing to hash.
    if (!*file) return fail(game::os_error(ENOENT));
    // Hashes the file that was opened, so another one put under the same name in the meantime is
    // not hashed in its stead.
    auto digest = game::sha256_open_file((*file)->get(), CancelSignal());
    if (!digest) return fail(digest.error());
    // Installing under the same name again replaces the old digest, whatever the case of the
    // letters.
    mods[lower_case_full(file_name)] = *digest;
    return write_user_mods(root, mods);
}

GameResult<void> forget_user_mod(const game::RootAnchor& root, std::string_view file_name) {
    auto mods = read_user_mods(root);
    if (!mods) return fail(mods.error());
    // Erasing a name that is not recorded does nothing, but the record is still written, and
    // created if there was none.
    mods->erase(lower_case_full(file_name));
    return write_user_mods(root, *mods);
}

GameResult<PackView> read_pack_manifest_for_addons(const game::RootAnchor& root) {
    PackView view;
    const fs::path profile = game::profile_dir(root.path());
    auto installed = read_pack_files<game::Receipt>(root, profile / "pack.json");
    if (!installed) return fail(installed.error());
    // Files of an install still pending are read too, because pack_manages counts them as the
    // pack's. If either record cannot be read, the whole view fails, as files of the pack could
    // otherwise pass for the player's.
    auto pending = read_pack_files<game::PendingPackInstall>(root, profile / "pending-pack.json");
    if (!pending) return fail(pending.error());
    view.installed = std::move(*installed);
    view.pending = std::move(*pending);
    return view;
}

std::string pack_path_key(AddonKind kind, std::string_view file_name) {
    // Has to equal the keys of read_pack_files, which lower-cases the whole path. Only the file
    // name is lower-cased here, so the folder must already be in lower case.
    return std::string(kind_folder(kind)) + "/" + lower_case_full(file_name);
}

bool pack_manages(const PackView& view, AddonKind kind, std::string_view file_name) {
    const std::string key = pack_path_key(kind, file_name);
    return view.installed.contains(key) || view.pending.contains(key);
}

// Points into `view`, so it must not outlive that map. A file listed only by the pending install
// gives null, although pack_manages is true for it.
const game::PackFile* installed_pack_file(const PackView& view, AddonKind kind, std::string_view file_name) {
    const auto found = view.installed.find(pack_path_key(kind, file_name));
    return found == view.installed.end() ? nullptr : &found->second;
}

GameResult<InstalledIndex> list_installed_addon_files(const game::RootAnchor& root,
                                                      const fs::path& game_directory,
                                                      AddonKind kind) {
    auto folder = open_addon_folder_if_present(root, game_directory / kind_folder(kind));
    if (!folder) return fail(folder.error());
    InstalledIndex index;
    // A folder that does not exist yet simply has no add-ons.
    if (!*folder) return index;
    auto entries = platform::list_folder((*folder)->get());
    if (!entries) return fail(game::io_error_to_game_error(entries.error()));
    const std::string_view extension = kind_extension(kind);
    for (const platform::FolderEntry& entry : *entries) {
        const std::string& name = entry.name;
        // A name made of nothing but the extension is skipped, and the extension is compared with
        // its case. Such names, like those that fail the checks below, are passed over without an
        // error.
        if (!is_valid_utf8(name) || name.size() <= extension.size() || !name.ends_with(extension)) continue;
        if (kind == AddonKind::Mod ? !check_file_name_component(name) : !check_zip_file_name(name)) continue;
        if (!entry.is_regular_file) continue;  // a folder, a link or another special entry
        // On a file system that tells case apart, `A.zip` and `a.zip` can both exist and share one
        // key. The listing then fails, because keeping one would leave it open which file a row
        // means.
        if (!index.emplace(lower_case_full(name), name).second) {
            return fail(game::game_error(GameErrorKind::Invalid, "В папке оформления есть ZIP с одинаковыми именами."));
        }
    }
    return index;
}

// The cheap answers by name come first, and a JAR is opened only if nothing else decides. Sign-in
// mods and files of the pack are ruled out even when the catalog or the record knows their name.
GameResult<bool> is_addon_mod(const game::RootAnchor& root, const PackView& view,
                              std::string_view file_name, const UserMods& mods) {
    if (is_auth_mod_name(file_name) || pack_manages(view, AddonKind::Mod, file_name)) return false;
    for (const CatalogItem& item : catalog_snapshot()) {
        // A catalog mod is recognised by its name alone; no digest is compared.
        if (item.kind == AddonKind::Mod && same_name_ignoring_case(item.filename, file_name)) return true;
    }
    const auto recorded = mods.find(lower_case_full(file_name));
    if (recorded == mods.end()) return false;
    auto fd = open_plain_file_below(
        root, game::game_dir(root.path()) / "mods" / fs::path(std::string(file_name)));
    if (!fd) return fail(fd.error());
    // Recorded but gone from the folder: no add-on, and no error either.
    if (!*fd) return false;
    auto digest = game::sha256_open_file((*fd)->get(), CancelSignal());
    if (!digest) return fail(digest.error());
    // The name is not enough: a different JAR put under a recorded name has another digest and
    // does not count as the player's add-on.
    return equal_ignoring_ascii_case(*digest, recorded->second);
}

namespace {

/// What the rows are made of, as read from the game root (or nothing for a root not made yet).
struct AddonSources {
    AppearanceState state;
    std::vector<std::string> notes;
    // The entries of resourcePacks in file order, the one with the highest priority last.
    std::vector<std::string> active;
    // Unset both when no pack is chosen and when shaders are switched off.
    std::optional<std::string> shader;
    // The files on disk by kind, keyed by lower-cased name. The join erases each file it has
    // matched to a catalog item.
    std::map<AddonKind, InstalledIndex> listings;
    UserMods mods;
};

/// Joins the catalog with what was read: one row per catalog item and per own add-on file.
/// `own_mod` says of a JAR left in the listing whether it is the player's (`is_addon_mod`).
GameResult<AppearanceOverview> join_appearance_items(
    AddonSources sources, const PackView& view,
    const std::function<GameResult<bool>(std::string_view, const UserMods&)>& own_mod) {
    AppearanceOverview overview;
    overview.notes = std::move(sources.notes);
    const std::vector<std::string>& active = sources.active;
    const std::optional<std::string>& shader = sources.shader;
    auto& listings = sources.listings;
    // Keeps the required pack from getting a row as a local ZIP. operator[] makes an empty listing
    // when there is none, as in the load from the catalog alone.
    listings[AddonKind::Resource].erase(lower_case_full(kRequiredPackName));
    const auto is_active = [&](AddonKind kind, const std::string& name) {
        // Mods have no switch among the settings read here, so a JAR counts as active by being
        // there.
        if (kind == AddonKind::Mod) return true;
        if (kind == AddonKind::Shader) return shader.has_value() && same_name_ignoring_case(*shader, name);
        return last_entry(active, name).has_value();
    };
    const std::vector<CatalogItem> catalog = catalog_snapshot();
    for (const CatalogItem& item : catalog) {
        // Only the catalog row is left out. The file stays in its listing, and the second loop
        // passes over it by its own checks.
        if (item.kind == AddonKind::Mod && (is_auth_mod_name(item.filename) || pack_manages(view, AddonKind::Mod, item.filename))) {
            continue;
        }
        // Filled by position, so the order here must follow the fields of AppearanceItem; a field
        // inserted there shifts the rest.
        AppearanceItem row{item.id, item.title, item.description, item.source, item.filename, item.image,
                           item.recommended, item.animations, item.optimization, item.vr};
        row.kind = item.kind;
        auto& listing = listings[item.kind];
        if (const auto found = listing.find(lower_case_full(item.filename)); found != listing.end()) {
            row.installed = true;
            // Takes the spelling on disk, which may differ in case from the catalog's. The copy is
            // made before the erase, which ends the iterator; the erase leaves the second loop
            // with files the catalog does not know.
            row.file_name = found->second;
            listing.erase(found);
        }
        row.enabled = row.installed && is_active(item.kind, row.file_name);
        if (row.installed) {
            // For an installed item the game's own settings decide. A recorded choice matters only
            // while a resource pack is not installed, and no record means not selected.
            row.selected = row.enabled;
        } else if (item.kind == AddonKind::Resource) {
            const auto choice = sources.state.resource.find(item.id);
            row.selected = choice != sources.state.resource.end() && choice->second;
        }
        // A file the pack manages is not the player's to remove, even when it is also in the
        // catalog.
        row.removable = row.installed && !pack_manages(view, item.kind, row.file_name);
        row.totem_installable = item.kind == AddonKind::Resource && item.id == kTotemId && !row.installed;
        overview.items.push_back(std::move(row));
    }
    for (AddonKind kind : {AddonKind::Resource, AddonKind::Shader, AddonKind::Mod}) {
        for (const auto& [key, name] : listings[kind]) {
            // What is left has no catalog item. A file of the pack gets no row, and neither does a
            // JAR that is not known to be the player's.
            if (pack_manages(view, kind, name)) continue;
            if (kind == AddonKind::Mod) {
                auto own = own_mod(name, sources.mods);
                if (!own) return fail(own.error());
                if (!*own) continue;
            }
            AppearanceItem row;
            // Built from the lower-cased key, so the id stays the same when only the case of the
            // file name changes.
            row.id = std::string(kind_folder(kind)) + ":" + key;
            row.title = name;
            row.description = kind == AddonKind::Mod ? "Локальный JAR" : "Локальный ZIP";
            row.file_name = name;
            row.installed = true;
            row.enabled = is_active(kind, name);
            row.selected = row.enabled;
            row.removable = true;
            row.kind = kind;
            overview.items.push_back(std::move(row));
        }
    }
    // Puts the resource pack with the highest priority on top. With three active entries, index 2
    // gives 3 - 2 = 1 and index 0 gives 3; an inactive resource pack gets 4, and shaders and mods
    // get 5.
    const auto sort_key = [&](const AppearanceItem& row) -> std::size_t {
        if (row.kind != AddonKind::Resource) return active.size() + 2;
        const auto at = last_entry(active, row.file_name);
        return at ? active.size() - *at : active.size() + 1;
    };
    // Has to be stable: rows with equal keys stay in the order they were added, catalog items
    // first and then local files.
    std::stable_sort(overview.items.begin(), overview.items.end(),
                     [&](const AppearanceItem& a, const AppearanceItem& b) { return sort_key(a) < sort_key(b); });
    compatibility_hints(overview.notes, overview.items, active, catalog);
    return overview;
}

}  // namespace

GameResult<AppearanceOverview> load_appearance_state(const game::RootAnchor& root,
                                                     const PackView& view) {
    AddonSources sources;
    auto state = read_appearance_state(root, game::profile_dir(root.path()) / "appearance.json");
    if (!state) return fail(state.error());
    sources.state = std::move(*state);
    const fs::path game_directory = game::game_dir(root.path());
    // Unreadable game settings do not stop the load. The error becomes a note and the packs appear
    // as not enabled, whereas a failed read of the recorded choices, the folders or the mods
    // record ends it.
    if (auto options = read_options_resource_packs(root, game_directory)) {
        sources.active = options->resource_packs;
    } else {
        sources.notes.push_back(options.error().message);
    }
    if (auto iris = read_iris_settings(root, game_directory)) {
        // iris.properties can still name a pack while shaders are off; leaving `shader` unset
        // keeps that pack from showing as enabled.
        if (iris->shaders_enabled) sources.shader = iris->shader_pack;
    } else {
        sources.notes.push_back(iris.error().message);
    }
    for (AddonKind kind : {AddonKind::Resource, AddonKind::Shader, AddonKind::Mod}) {
        auto index = list_installed_addon_files(root, game_directory, kind);
        if (!index) return fail(index.error());
        sources.listings[kind] = std::move(*index);
    }
    auto mods = read_user_mods(root);
    if (!mods) return fail(mods.error());
    sources.mods = std::move(*mods);
    // The lambda holds `root` and `view` by reference, which is enough because the join calls it
    // before returning and does not store it.
    return join_appearance_items(std::move(sources), view,
                                 [&](std::string_view name, const UserMods& recorded) {
                                     return is_addon_mod(root, view, name, recorded);
                                 });
}

AppearanceOverview load_catalog_only_state() {
    // Nothing is listed, so no JAR is asked about.
    auto overview = join_appearance_items({}, PackView{},
                                          [](std::string_view, const UserMods&) { return false; });
    // With empty listings the join never reaches the one call that can fail, so the empty overview
    // is only a fallback.
    return overview ? std::move(*overview) : AppearanceOverview{};
}

}  // namespace veltra::appearance
