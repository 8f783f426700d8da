#include "appearance/state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "appearance/catalog.h"
#include "addon_archive/guards.h"
#include "game/pack/manifest_rules.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "support/json_record.h"
#include "support/utf8.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::check_file_name_component;
using addon_archive::check_plain_path;
using addon_archive::check_zip_file_name;
using addon_archive::is_auth_mod_name;
using addon_archive::kRequiredPackName;
using addon_archive::kTotemId;
using addon_archive::kind_extension;
using addon_archive::kind_folder;
using addon_archive::lower_case_full;
using addon_archive::open_regular_file;
using addon_archive::plain_file_metadata;
using addon_archive::plain_file_metadata_at;
using addon_archive::same_name_ignoring_case;
using game::GameErrorKind;
using game::GameResult;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 33'554'432;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

/// The bytes of a JSON file of the profile of at most 32 MiB: nothing when missing.
GameResult<std::optional<std::string>> read_profile_bytes(const fs::path& path) {
    auto metadata = plain_file_metadata(path);
    if (!metadata) return fail(metadata.error());
    if (!*metadata) return std::optional<std::string>();
    auto fd = open_regular_file(path);
    if (!fd) return fail(fd.error());
    auto bytes = game::read_capped(fd->get(), kMaxManifestBytes);
    if (!bytes) return fail(game::io_error_to_game_error(bytes.error()));
    if (!*bytes) return fail(game::game_error(GameErrorKind::Invalid, "Слишком большой манифест оформления."));
    return std::optional<std::string>(std::move(**bytes));
}

/// `read_profile_bytes` below the root held open.
GameResult<std::optional<std::string>> read_profile_bytes(const game::RootAnchor& anchor, const fs::path& path) {
    return read_plain_file_below(anchor, path, kMaxManifestBytes, "Слишком большой манифест оформления.");
}

JsonReadOptions profile_json_options() {
    JsonReadOptions options;
    options.max_bytes = kMaxManifestBytes;
    return options;
}

/// The manifest of a pack record file as a map keyed by lower-cased path.
template <class Record>
GameResult<std::map<std::string, game::PackFile>> read_pack_files(const fs::path& path) {
    auto bytes = read_profile_bytes(path);
    if (!bytes) return fail(bytes.error());
    std::map<std::string, game::PackFile> files;
    if (!*bytes) return files;
    auto record = read_json_text<Record>(**bytes, profile_json_options());
    if (!record) return fail(game::invalid_metadata_error(record.error()));
    if (auto valid = game::strip_iris_properties_entry(record->manifest); !valid) return fail(valid.error());
    for (game::PackFile& file : record->manifest.files) {
        std::string key = lower_case_full(file.path);
        files.insert_or_assign(std::move(key), std::move(file));  // a later one of two spellings wins
    }
    return files;
}

std::optional<std::size_t> last_entry(const std::vector<std::string>& list, std::string_view file_name) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (entry_refers_to(list[i], file_name)) return i;
    }
    return std::nullopt;
}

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
    const bool animation_extra = std::any_of(rows.begin(), rows.end(), [&](const AppearanceItem& row) {
        return row.enabled && row.id != "fresh-animations" && std::any_of(catalog.begin(), catalog.end(), [&](const CatalogItem& item) {
                   return item.id == row.id && item.kind == AddonKind::Resource && item.animations;
               });
    });
    if (!enabled("fresh-animations") && animation_extra) {
        notes.emplace_back("Дополнения Fresh Animations могут работать неправильно без основного ресурспака.");
    }
    if (enabled("shrimps-immersive-interfaces") && enabled("pinkus-pink-gui-pack")) {
        const AppearanceItem* first = row_of("shrimps-immersive-interfaces");
        const AppearanceItem* second = row_of("pinkus-pink-gui-pack");
        const auto first_at = last_entry(active, first->file_name);
        const auto second_at = last_entry(active, second->file_name);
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

bool entry_refers_to(std::string_view entry, std::string_view file_name) {
    return entry.size() >= 5 && entry.starts_with("file/") && same_name_ignoring_case(entry.substr(5), file_name);
}

GameResult<AppearanceState> read_appearance_state(const fs::path& path) {
    auto bytes = read_bounded_settings_file(path);
    if (!bytes) return fail(bytes.error());
    AppearanceState state;
    if (!*bytes) return state;
    auto document = parse_json_strict(**bytes);
    if (!document) return fail(game::invalid_metadata_error(document.error()));
    if (!document->is_object()) return fail(game::invalid_metadata_error("expected an object"));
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
    nlohmann::ordered_json document = {{"introduced", nlohmann::ordered_json::array()},
                                       {"resource", nlohmann::ordered_json::object()}};
    for (const std::string& id : state.introduced) document["introduced"].push_back(id);
    for (const auto& [id, on] : state.resource) document["resource"][id] = on;
    try {
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(JsonError{error.what()});
    }
}

namespace {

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

GameResult<UserMods> read_user_mods(const fs::path& root) {
    return user_mods_from(read_profile_bytes(game::profile_dir(root) / "appearance-user-mods.json"));
}

GameResult<UserMods> read_user_mods(const game::RootAnchor& root) {
    return user_mods_from(read_profile_bytes(root, game::profile_dir(root.path()) / "appearance-user-mods.json"));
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

}  // namespace

GameResult<void> write_user_mods_json(const fs::path& target, const UserMods& mods) {
    auto text = user_mods_text(mods);
    if (!text) return fail(text.error());
    return game::write_file_atomic(target, *text);
}

GameResult<void> remember_user_mod(const game::RootAnchor& root, const fs::path& installed, UserMods mods,
                                   std::string_view file_name) {
    auto file = root.open_for_reading(installed);
    if (!file) return fail(file.error());
    auto digest = game::sha256_open_file(file->get(), CancelSignal());
    if (!digest) return fail(digest.error());
    mods[lower_case_full(file_name)] = *digest;
    auto target = check_plain_path(game::profile_dir(root.path()) / "appearance-user-mods.json");
    if (!target) return fail(target.error());
    auto text = user_mods_text(mods);
    if (!text) return fail(text.error());
    return game::write_file_atomic(root, *target, *text);
}

GameResult<void> forget_user_mod(const fs::path& root, std::string_view file_name) {
    auto mods = read_user_mods(root);
    if (!mods) return fail(mods.error());
    mods->erase(lower_case_full(file_name));
    auto target = check_plain_path(game::profile_dir(root) / "appearance-user-mods.json");
    if (!target) return fail(target.error());
    return write_user_mods_json(*target, *mods);
}

GameResult<PackView> read_pack_manifest_for_addons(const fs::path& root) {
    PackView view;
    auto installed = read_pack_files<game::Receipt>(game::profile_dir(root) / "pack.json");
    if (!installed) return fail(installed.error());
    auto pending = read_pack_files<game::PendingPackInstall>(game::profile_dir(root) / "pending-pack.json");
    if (!pending) return fail(pending.error());
    view.installed = std::move(*installed);
    view.pending = std::move(*pending);
    return view;
}

std::string pack_path_key(AddonKind kind, std::string_view file_name) {
    return std::string(kind_folder(kind)) + "/" + lower_case_full(file_name);
}

bool pack_manages(const PackView& view, AddonKind kind, std::string_view file_name) {
    const std::string key = pack_path_key(kind, file_name);
    return view.installed.contains(key) || view.pending.contains(key);
}

const game::PackFile* installed_pack_file(const PackView& view, AddonKind kind, std::string_view file_name) {
    const auto found = view.installed.find(pack_path_key(kind, file_name));
    return found == view.installed.end() ? nullptr : &found->second;
}

GameResult<InstalledIndex> list_installed_addon_files(const fs::path& game_directory, AddonKind kind) {
    auto folder = check_plain_path(game_directory / kind_folder(kind));
    if (!folder) return fail(folder.error());
    InstalledIndex index;
    std::error_code error;
    fs::directory_iterator it(*folder, error);
    if (error) {
        if (platform::is_not_found(error)) return index;
        return fail(game::io_error_to_game_error(error));
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string_view extension = kind_extension(kind);
        if (!is_valid_utf8(name) || name.size() <= extension.size() || !name.ends_with(extension)) continue;
        if (kind == AddonKind::Mod ? !check_file_name_component(name) : !check_zip_file_name(name)) continue;
        auto status = platform::entry_status_no_follow(it->path());
        if (!status) return fail(game::io_error_to_game_error(status.error()));
        if (!*status || !(*status)->is_regular_file) continue;
        if (!index.emplace(lower_case_full(name), name).second) {
            return fail(game::game_error(GameErrorKind::Invalid, "В папке оформления есть ZIP с одинаковыми именами."));
        }
    }
    if (error) return fail(game::io_error_to_game_error(error));
    return index;
}

namespace {

/// `is_addon_mod`, the recorded JAR hashed from `anchor` when there is one.
GameResult<bool> is_addon_mod_below(const fs::path& root, const game::RootAnchor* anchor, const PackView& view,
                                    std::string_view file_name, const UserMods& mods) {
    if (is_auth_mod_name(file_name) || pack_manages(view, AddonKind::Mod, file_name)) return false;
    for (const CatalogItem& item : catalog_snapshot()) {
        if (item.kind == AddonKind::Mod && same_name_ignoring_case(item.filename, file_name)) return true;
    }
    const auto recorded = mods.find(lower_case_full(file_name));
    if (recorded == mods.end()) return false;
    const fs::path path = game::game_dir(root) / "mods" / fs::path(std::string(file_name));
    GameResult<std::string> digest = std::string();
    if (anchor) {
        auto fd = open_plain_file_below(*anchor, path);
        if (!fd) return fail(fd.error());
        if (!*fd) return false;
        digest = game::sha256_open_file((*fd)->get(), CancelSignal());
    } else {
        auto metadata = plain_file_metadata(path);
        if (!metadata) return fail(metadata.error());
        if (!*metadata) return false;
        digest = game::sha256_file(path, CancelSignal());
    }
    if (!digest) return fail(digest.error());
    return equal_ignoring_ascii_case(*digest, recorded->second);
}

}  // namespace

GameResult<bool> is_addon_mod(const fs::path& root, const PackView& view, std::string_view file_name, const UserMods& mods) {
    return is_addon_mod_below(root, nullptr, view, file_name, mods);
}

GameResult<bool> is_addon_mod(const game::RootAnchor& root, const PackView& view, std::string_view file_name,
                              const UserMods& mods) {
    return is_addon_mod_below(root.path(), &root, view, file_name, mods);
}

GameResult<AppearanceOverview> load_appearance_state(const fs::path& root, const PackView& view) {
    auto state = read_appearance_state(game::profile_dir(root) / "appearance.json");
    if (!state) return fail(state.error());
    AppearanceOverview overview;
    const fs::path game_directory = game::game_dir(root);
    std::vector<std::string> active;
    std::optional<std::string> shader;
    if (auto options = read_options_resource_packs(game_directory)) {
        active = options->resource_packs;
    } else {
        overview.notes.push_back(options.error().message);
    }
    if (auto iris = read_iris_settings(game_directory)) {
        if (iris->shaders_enabled) shader = iris->shader_pack;
    } else {
        overview.notes.push_back(iris.error().message);
    }
    std::map<AddonKind, InstalledIndex> listings;
    for (AddonKind kind : {AddonKind::Resource, AddonKind::Shader, AddonKind::Mod}) {
        auto index = list_installed_addon_files(game_directory, kind);
        if (!index) return fail(index.error());
        listings[kind] = std::move(*index);
    }
    auto mods = read_user_mods(root);
    if (!mods) return fail(mods.error());
    listings[AddonKind::Resource].erase(lower_case_full(kRequiredPackName));

    const auto is_active = [&](AddonKind kind, const std::string& name) {
        if (kind == AddonKind::Mod) return true;
        if (kind == AddonKind::Shader) return shader.has_value() && same_name_ignoring_case(*shader, name);
        return last_entry(active, name).has_value();
    };
    const std::vector<CatalogItem> catalog = catalog_snapshot();
    for (const CatalogItem& item : catalog) {
        if (item.kind == AddonKind::Mod && (is_auth_mod_name(item.filename) || pack_manages(view, AddonKind::Mod, item.filename))) {
            continue;
        }
        AppearanceItem row{item.id, item.title, item.description, item.source, item.filename, item.image,
                           item.recommended, item.animations, item.optimization, item.vr};
        row.kind = item.kind;
        auto& listing = listings[item.kind];
        if (const auto found = listing.find(lower_case_full(item.filename)); found != listing.end()) {
            row.installed = true;
            row.file_name = found->second;
            listing.erase(found);
        }
        row.enabled = row.installed && is_active(item.kind, row.file_name);
        if (row.installed) {
            row.selected = row.enabled;
        } else if (item.kind == AddonKind::Resource) {
            const auto choice = state->resource.find(item.id);
            row.selected = choice != state->resource.end() && choice->second;
        }
        row.removable = row.installed && !pack_manages(view, item.kind, row.file_name);
        row.totem_installable = item.kind == AddonKind::Resource && item.id == kTotemId && !row.installed;
        overview.items.push_back(std::move(row));
    }
    for (AddonKind kind : {AddonKind::Resource, AddonKind::Shader, AddonKind::Mod}) {
        for (const auto& [key, name] : listings[kind]) {
            if (pack_manages(view, kind, name)) continue;
            if (kind == AddonKind::Mod) {
                auto own = is_addon_mod(root, view, name, *mods);
                if (!own) return fail(own.error());
                if (!*own) continue;
            }
            AppearanceItem row;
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
    const auto sort_key = [&](const AppearanceItem& row) -> std::size_t {
        if (row.kind != AddonKind::Resource) return active.size() + 2;
        const auto at = last_entry(active, row.file_name);
        return at ? active.size() - *at : active.size() + 1;
    };
    std::stable_sort(overview.items.begin(), overview.items.end(),
                     [&](const AppearanceItem& a, const AppearanceItem& b) { return sort_key(a) < sort_key(b); });
    compatibility_hints(overview.notes, overview.items, active, catalog);
    return overview;
}

}  // namespace veltra::appearance
