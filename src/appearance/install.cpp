#include "appearance/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "addon_archive/archive.h"
#include "addon_archive/guards.h"
#include "appearance/selection.h"
#include "addon_archive/totem_pack.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "game/files/root_anchor.h"
#include "game/folder_names.h"
#include "support/digest.h"
#include "support/utf8.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::ascii_equal_ignoring_case;
using addon_archive::check_addon_file_name;
using addon_archive::check_plain_path;
using addon_archive::copy_into_new_file_at;
using addon_archive::ensure_plain_folder;
using addon_archive::inspect_addon_archive_at;
using addon_archive::inspect_addon_archive_bytes;
using addon_archive::invalid;
using addon_archive::is_auth_mod_name;
using addon_archive::kMaxAddonBytes;
using addon_archive::kRequiredPackName;
using addon_archive::kTotemFileName;
using addon_archive::kTotemSha256;
using addon_archive::kind_extension;
using addon_archive::kind_folder;
using addon_archive::open_regular_file;
using addon_archive::open_regular_file_at;
using addon_archive::plain_file_metadata;
using addon_archive::plain_file_metadata_at;
using addon_archive::same_name_ignoring_case;
using addon_archive::stage_addon_copy_at;
using addon_archive::stage_totem_file;
using addon_archive::totem_pack_bytes;
using game::GameErrorKind;
using game::GameResult;

namespace {

constexpr const char* kLauncherOwned = "Этот файл управляется сборкой или лаунчером. Локальная замена недоступна.";
constexpr const char* kLinkRefused =
    "Ссылки и точки повторной обработки для оформления не поддерживаются.";

/// An error of a step taken from the game root held open, in the add-ons' own words: the
/// anchor's refusal of a link is the refusal the path guard gives for one.
game::GameError in_addon_terms(game::GameError error) {
    if (error.kind == GameErrorKind::Invalid &&
        error.message == game::link_in_managed_folder_error().message) {
        return invalid(kLinkRefused);
    }
    return error;
}

/// The folder `folder` below the root held open, reached from the root one name at a time and
/// never through a link; with `create` its missing folders are made on the way.
GameResult<platform::UniqueFd> open_addon_folder(const game::RootAnchor& anchor,
                                                 const fs::path& folder, bool create) {
    auto fd = anchor.open_folder(folder, create);
    if (!fd) return fail(in_addon_terms(fd.error()));
    return std::move(*fd);
}

/// The file to install opened for reading: the import's copy in the cache, below the root, is
/// reached from the root one name at a time, never through a link; a file the player chose
/// elsewhere is opened by its path.
GameResult<platform::UniqueFd> open_source(const game::RootAnchor& anchor, const fs::path& source) {
    if (!anchor.relative(source)) return open_regular_file(source);
    auto found = anchor.find(source);
    if (!found) return fail(in_addon_terms(found.error()));
    if (!*found) return fail(game::io_error_to_game_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    return open_regular_file_at((*found)->folder.get(), (*found)->name);
}

/// The chosen file's name as UTF-8, or "Выберите локальный ZIP-файл.".
GameResult<std::string> source_name(const fs::path& source) {
    const std::string name = source.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return fail(invalid("Выберите локальный ZIP-файл."));
    return name;
}

GameResult<std::uint64_t> open_size(int fd) {
    auto status = platform::open_file_status(fd);
    if (!status) return fail(game::io_error_to_game_error(status.error()));
    if (status->size > kMaxAddonBytes) return fail(invalid("ZIP должен занимать до 256 МБ."));
    return status->size;
}

/// Removes a staged file when the install ends without having moved it into place.
struct StagedFile {
    fs::path path;
    ~StagedFile() {
        if (!path.empty()) (void)platform::remove_file(path);
    }
};

/// The same for a file staged in the open folder `folder`, removed there whatever stands at
/// the folder's name by then.
struct StagedFileAt {
    int folder = -1;
    std::string name;
    ~StagedFileAt() {
        if (!name.empty()) (void)platform::remove_file_at(folder, name);
    }
};

/// Equal contents of `a` and `b` in the open folder `folder`: sizes first, then both streamed
/// in blocks.
GameResult<bool> same_contents(int folder, const std::string& a, const std::string& b) {
    auto first = open_regular_file_at(folder, a);
    if (!first) return fail(first.error());
    auto second = open_regular_file_at(folder, b);
    if (!second) return fail(second.error());
    auto size_a = platform::open_file_status(first->get());
    auto size_b = platform::open_file_status(second->get());
    if (!size_a) return fail(game::io_error_to_game_error(size_a.error()));
    if (!size_b) return fail(game::io_error_to_game_error(size_b.error()));
    if (size_a->size != size_b->size) return false;
    std::array<std::uint8_t, 64 * 1024> left{};
    std::array<std::uint8_t, 64 * 1024> right{};
    for (;;) {
        auto got = platform::read_some(first->get(), left);
        if (!got) return fail(game::io_error_to_game_error(got.error()));
        std::size_t filled = 0;
        while (filled < *got) {
            auto more = platform::read_some(second->get(), std::span(right.data() + filled, *got - filled));
            if (!more) return fail(game::io_error_to_game_error(more.error()));
            if (*more == 0) return false;
            filled += *more;
        }
        if (*got == 0) {
            auto tail = platform::read_some(second->get(), right);
            return tail && *tail == 0;
        }
        if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(*got), right.begin())) return false;
    }
}

/// Puts the backup back over the target, or removes a target that was new; both below the
/// root held open, so a link put in the target's place is refused, never followed.
GameResult<void> undo_install(const game::RootAnchor& anchor, const fs::path& target,
                              const std::optional<fs::path>& backup) {
    auto undone = backup ? game::copy_file_atomic(anchor, *backup, target, CancelSignal(), true)
                         : game::remove_file(anchor, target);
    if (!undone) return fail(in_addon_terms(undone.error()));
    return {};
}

/// `find_same_name_file` of the open folder `folder`, listed through a descriptor of its own.
GameResult<std::optional<std::string>> find_same_name_file_at(int folder, std::string_view name) {
    auto listing = platform::open_no_follow_at(folder, ".", O_RDONLY | O_DIRECTORY, 0);
    if (!listing) return fail(game::io_error_to_game_error(listing.error()));
    DIR* entries = ::fdopendir(listing->get());
    if (entries == nullptr) {
        return fail(game::io_error_to_game_error(std::error_code(errno, std::system_category())));
    }
    (void)listing->release();  // the listing owns it now
    const auto close = [&] { ::closedir(entries); };
    std::optional<std::string> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) break;
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        if (!is_valid_utf8(entry_name) || !same_name_ignoring_case(entry_name, name)) continue;
        if (found) {
            close();
            return fail(invalid("В папке назначения есть несколько ZIP с таким именем."));
        }
        found = std::string(entry_name);
    }
    const int error = errno;
    close();
    if (error != 0)
        return fail(game::io_error_to_game_error(std::error_code(error, std::system_category())));
    return found;
}

/// `backup_addon` below the root held open: profile/appearance-backups/<id>/<kind folder>
/// made from the root one name at a time, never through a link; the backup's path in it.
GameResult<fs::path> backup_place(const game::RootAnchor& anchor, AddonKind kind,
                                  std::string_view file_name) {
    auto id = game::random_id();
    if (!id) return fail(id.error());
    const fs::path folder =
        game::profile_dir(anchor.path()) / game::kAddonBackupFolder / *id / kind_folder(kind);
    if (auto made = open_addon_folder(anchor, folder, true); !made) return fail(made.error());
    return check_plain_path(folder / fs::path(std::string(file_name)));
}

/// A new folder in the open folder `imports`, named by a random id and locked before anything
/// is put in it: its name and its lock, which holds the folder open. Another launcher's sweep
/// may take the folder while it is still empty and unlocked; then another id is tried.
GameResult<std::pair<std::string, platform::FileLock>> new_import_folder(int imports) {
    for (int attempt = 1;; ++attempt) {
        auto id = game::random_id();
        if (!id) return fail(id.error());
        if (auto made = platform::create_folder_at(imports, *id); !made) {
            return fail(game::io_error_to_game_error(made.error()));
        }
        auto lock = platform::FileLock::try_lock_folder(imports, *id);
        if (lock) return std::pair(std::move(*id), std::move(*lock));
        const bool swept =
            platform::is_lock_busy(lock.error()) || platform::is_not_found(lock.error());
        if (!swept || attempt == 3) {
            // Not locked, so not held: only an empty folder goes, never through a link.
            (void)platform::remove_file_at(imports, *id, true);
            return fail(game::io_error_to_game_error(lock.error()));
        }
    }
}

}  // namespace

GameResult<void> move_without_replace(const fs::path& from, const fs::path& to) {
    auto source = check_plain_path(from);
    if (!source) return fail(source.error());
    auto target = check_plain_path(to);
    if (!target) return fail(target.error());
    return game::rename_no_replace(*source, *target);
}

GameResult<std::optional<std::string>> find_same_name_file(const fs::path& folder, std::string_view name) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        if (platform::is_not_found(error)) return std::optional<std::string>();
        return fail(game::io_error_to_game_error(error));
    }
    std::optional<std::string> found;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (!is_valid_utf8(entry) || !same_name_ignoring_case(entry, name)) continue;
        if (found) return fail(invalid("В папке назначения есть несколько ZIP с таким именем."));
        found = entry;
    }
    if (error) return fail(game::io_error_to_game_error(error));
    return found;
}

GameResult<fs::path> backup_addon(const fs::path& root, AddonKind kind, std::string_view file_name) {
    auto id = game::random_id();
    if (!id) return fail(id.error());
    const fs::path folder =
        game::profile_dir(root) / game::kAddonBackupFolder / *id / kind_folder(kind);
    if (auto made = ensure_plain_folder(folder); !made) return fail(made.error());
    return check_plain_path(folder / fs::path(std::string(file_name)));
}

GameResult<ImportCopy> copy_import_to_cache(const fs::path& root, const fs::path& source,
                                            AddonKind kind) {
    auto name = source_name(source);
    if (!name) return fail(name.error());
    if (auto valid = check_addon_file_name(kind, *name); !valid) return fail(valid.error());
    auto fd = open_regular_file(source);
    if (!fd) return fail(fd.error());
    auto size = open_size(fd->get());
    if (!size) return fail(size.error());
    // The folders are made and held from the game root one name at a time, never through a
    // link; the import's folder is then reached only through its own locked descriptor.
    auto anchor = game::open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    const fs::path imports = game::cache_dir(root) / game::kAddonImportFolder;
    auto held = anchor->open_folder(imports, true);
    if (!held) return fail(held.error());
    if (auto room = game::ensure_free_space_at(held->get(), *size); !room) return fail(room.error());
    auto folder = new_import_folder(held->get());
    if (!folder) return fail(folder.error());
    // From here on, a failure's end of `copy` removes what was made.
    ImportCopy copy(imports / folder->first / *name, std::move(*held), std::move(folder->second));
    auto copied = copy_into_new_file_at(fd->get(), copy.folder(), *name, kMaxAddonBytes);
    if (!copied) return fail(copied.error());
    if (*copied != *size) return fail(invalid("ZIP изменился во время копирования. Перетащите его ещё раз."));
    return copy;
}

ImportCopy::~ImportCopy() {
    if (path_.empty()) return;
    // Through the folder's descriptor, locked since the folder was made: whatever stands at its
    // name now, only the copy in that folder goes, then the folder when it is still at its name.
    (void)platform::remove_file_at(folder(), path_.filename().string());
    (void)platform::remove_held_folder_at(imports_.get(), path_.parent_path().filename().string(), folder());
}

ActionOutcome install_local_addon(const fs::path& root, const PackView& view, AddonKind kind, const fs::path& source,
                                  bool replace, const std::optional<CatalogItem>& item) {
    auto name = source_name(source);
    if (!name) return name.error();
    if (auto valid = check_addon_file_name(kind, *name); !valid) return valid.error();
    const std::string target_name =
        item ? item->filename : name->substr(0, name->size() - 4) + std::string(kind_extension(kind));
    if (kind == AddonKind::Resource && same_name_ignoring_case(target_name, kTotemFileName)) {
        return invalid("Для этого ресурспака используйте кнопку «Установить» в каталоге.");
    }
    if (pack_manages(view, kind, target_name) ||
        (kind == AddonKind::Resource && same_name_ignoring_case(target_name, kRequiredPackName)) ||
        (kind == AddonKind::Mod && is_auth_mod_name(target_name))) {
        return invalid(kLauncherOwned);
    }
    // The kind's folder is made and held from the game root one name at a time, never through
    // a link: the staged file is made, checked and compared in the folder held, and each change
    // reaches the folder from the root again, so a link put at its name meanwhile is refused.
    auto anchor = game::open_root_anchor(root);
    if (!anchor) return in_addon_terms(anchor.error());
    auto fd = open_source(*anchor, source);
    if (!fd) return fd.error();
    auto size = open_size(fd->get());
    if (!size) return size.error();
    const fs::path folder_path = game::game_dir(anchor->path()) / kind_folder(kind);
    if (auto checked = check_plain_path(folder_path); !checked) return checked.error();
    auto folder = open_addon_folder(*anchor, folder_path, true);
    if (!folder) return folder.error();
    if (auto room = game::ensure_free_space_at(folder->get(), *size); !room) return room.error();
    auto staged_name = stage_addon_copy_at(folder->get(), std::move(*fd));
    if (!staged_name) return staged_name.error();
    StagedFileAt staged{folder->get(), *staged_name};
    auto check = inspect_addon_archive_at(folder->get(), staged.name, kind);
    if (!check) return check.error();
    auto same = find_same_name_file_at(folder->get(), target_name);
    if (!same) return same.error();
    UserMods mods;
    if (kind == AddonKind::Mod) {
        auto read = read_user_mods(*anchor);
        if (!read) return in_addon_terms(read.error());
        mods = std::move(*read);
        if (*same) {
            auto own = is_addon_mod(*anchor, view, **same, mods);
            if (!own) return in_addon_terms(own.error());
            if (!*own) return invalid("Нельзя заменить JAR, не принадлежащий каталогу или пользователю.");
        }
    }
    if (*same && !same->value().ends_with(kind_extension(kind))) {
        return invalid("В игровой папке уже есть файл с таким именем. Переименуйте его или перенесите в другую папку.");
    }
    // An existing file keeps its own spelling: replacing it under another case would leave two.
    const std::string target_name_on_disk = *same ? **same : target_name;
    auto target = check_plain_path(folder_path / target_name_on_disk);
    if (!target) return target.error();
    // The staged file lies only in the folder held: moved within the folder found at its name
    // again, it reaches its place only when that is still the folder held.
    const auto place = [&](bool replace_existing) -> GameResult<void> {
        auto again = open_addon_folder(*anchor, folder_path, false);
        if (!again) return fail(again.error());
        if (auto moved = platform::rename_at(again->get(), staged.name, again->get(),
                                             target_name_on_disk, replace_existing);
            !moved) {
            return fail(game::io_error_to_game_error(moved.error()));
        }
        staged.name.clear();
        if (replace_existing) return {};
        if (auto synced = platform::sync_folder(again->get()); !synced) {
            return fail(game::io_error_to_game_error(synced.error()));
        }
        return {};
    };
    std::optional<fs::path> backup;
    if (!*same) {
        if (auto moved = place(false); !moved) return moved.error();
    } else {
        if (auto metadata = plain_file_metadata_at(folder->get(), target_name_on_disk); !metadata) {
            return metadata.error();
        }
        auto equal = same_contents(folder->get(), staged.name, target_name_on_disk);
        if (!equal) return equal.error();
        if (*equal) return Done{"Этот ZIP уже установлен."};
        if (!replace) return ReplaceRequired{source, **same, item ? std::optional(item->id) : std::nullopt, kind};
        auto backup_path = backup_place(*anchor, kind, **same);
        if (!backup_path) return backup_path.error();
        if (auto copied =
                game::copy_file_atomic(*anchor, *target, *backup_path, CancelSignal(), true);
            !copied) {
            return in_addon_terms(copied.error());
        }
        backup = *backup_path;
        if (auto again = check_plain_path(*target); !again) return again.error();
        if (auto moved = place(true); !moved) return moved.error();
    }
    const auto undone = [&](game::GameError first) -> ActionOutcome {
        if (auto undo = undo_install(*anchor, *target, backup); !undo) {
            return game::game_error(GameErrorKind::Io, first.message + " Не удалось восстановить ZIP: " + undo.error().message);
        }
        return first;
    };
    if (kind == AddonKind::Mod) {
        if (auto remembered = remember_user_mod(*anchor, *target, mods, target->filename().string()); !remembered) {
            if (auto undo = undo_install(*anchor, *target, backup); !undo) return undo.error();
            return in_addon_terms(remembered.error());
        }
        return Done{"Мод установлен. Совместимость проверьте перед запуском игры."};
    }
    const bool compatible = check->value_or(true);
    if (item && kind == AddonKind::Resource) {
        if (auto activated = apply_resource_packs(*anchor, view, ActivateInstalled{*item, compatible}); !activated) {
            return undone(in_addon_terms(activated.error()));
        }
    }
    if (!backup) return Done{compatible ? "ZIP установлен." : "ZIP установлен. Совместимость с Minecraft 1.21.1 в pack.mcmeta не указана."};
    return Done{compatible ? "ZIP заменён. Предыдущая копия сохранена в профиле."
                           : "ZIP заменён. Совместимость с Minecraft 1.21.1 в pack.mcmeta не указана."};
}

ActionOutcome install_totem_pack(const fs::path& root, const PackView& view) {
    if (pack_manages(view, AddonKind::Resource, kTotemFileName)) return invalid(kLauncherOwned);
    if (sha256_hex(totem_pack_bytes()) != kTotemSha256) {
        return game::game_error(GameErrorKind::Integrity, "Контрольная сумма тотема не совпадает.");
    }
    if (auto check = inspect_addon_archive_bytes(totem_pack_bytes(), AddonKind::Resource); !check) return check.error();
    auto folder = check_plain_path(game::profile_dir(root) / "game" / "resourcepacks");
    if (!folder) return folder.error();
    if (auto made = ensure_plain_folder(*folder); !made) return made.error();
    auto same = find_same_name_file(*folder, kTotemFileName);
    if (!same) return same.error();
    if (*same) {
        const fs::path existing = *folder / **same;
        if (auto metadata = plain_file_metadata(existing); !metadata) return metadata.error();
        auto digest = game::sha256_file(existing, CancelSignal());
        if (!digest) return digest.error();
        if (!ascii_equal_ignoring_case(*digest, kTotemSha256)) {
            return invalid("В папке уже есть другой ZIP с именем тотема. Сохраните его под другим именем.");
        }
        return Done{"Тотем Dorvask уже установлен."};
    }
    auto staged_path = stage_totem_file(*folder);
    if (!staged_path) return staged_path.error();
    StagedFile staged{*staged_path};
    if (auto moved = move_without_replace(staged.path, *folder / kTotemFileName); !moved) return moved.error();
    staged.path.clear();
    return Done{"Тотем Dorvask установлен."};
}

ActionOutcome remove_addon(const fs::path& root, const PackView& view, AddonKind kind, std::string_view id) {
    const fs::path game_directory = game::game_dir(root);
    auto index = list_installed_addon_files(game_directory, kind);
    if (!index) return index.error();
    const auto file = resolve_item_file(*index, id, kind);
    if (!file) return invalid("ZIP больше недоступен.");
    if (pack_manages(view, kind, *file) || (kind == AddonKind::Resource && same_name_ignoring_case(*file, kRequiredPackName)) ||
        (kind == AddonKind::Mod && is_auth_mod_name(*file))) {
        return invalid(kLauncherOwned);
    }
    if (kind == AddonKind::Mod) {
        auto mods = read_user_mods(root);
        if (!mods) return mods.error();
        auto own = is_addon_mod(root, view, *file, *mods);
        if (!own) return own.error();
        if (!*own) return invalid("Этот мод не относится к дополнениям пользователя.");
    }
    auto path = check_plain_path(game_directory / kind_folder(kind) / *file);
    if (!path) return path.error();
    auto backup = backup_addon(root, kind, *file);
    if (!backup) return backup.error();
    std::optional<OptionsSnapshot> options;
    std::optional<IrisSnapshot> iris;
    if (kind == AddonKind::Resource) {
        auto read = read_options_resource_packs(game_directory);
        if (!read) return read.error();
        options = std::move(*read);
    } else if (kind == AddonKind::Shader) {
        auto read = read_iris_settings(game_directory);
        if (!read) return read.error();
        iris = std::move(*read);
    }
    if (auto moved = move_without_replace(*path, *backup); !moved) return moved.error();
    GameResult<void> updated;
    if (kind == AddonKind::Mod) {
        updated = forget_user_mod(root, *file);
    } else if (iris) {
        if (clear_shader_if_selected(*iris, *file)) updated = write_iris_settings(*iris, std::nullopt);
    } else {
        set_pack_entry(*options, *file, false, true);
        if (auto written = write_options_resource_packs(*options); !written) updated = fail(written.error());
    }
    if (!updated) {
        if (auto back = move_without_replace(*backup, *path); !back) {
            return game::game_error(GameErrorKind::Io, updated.error().message + " Не удалось вернуть ZIP: " + back.error().message);
        }
        return updated.error();
    }
    return Done{"Дополнение удалено из игры. Копия сохранена в профиле."};
}

}  // namespace veltra::appearance
