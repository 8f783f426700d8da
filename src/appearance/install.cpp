#include "appearance/install.h"

#include <array>
#include <utility>

#include "addon_archive/archive.h"
#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "addon_archive/totem_pack.h"
#include "appearance/selection.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/root_anchor.h"
#include "game/folder_names.h"
#include "platform/folder_entries.h"
#include "support/digest.h"
#include "support/utf8.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::ascii_equal_ignoring_case;
using addon_archive::check_addon_file_name;
using addon_archive::check_plain_path_below;
using addon_archive::copy_into_new_file_at;
using addon_archive::in_addon_terms;
using addon_archive::inspect_addon_archive_at;
using addon_archive::inspect_addon_archive_bytes;
using addon_archive::invalid;
using addon_archive::is_auth_mod_name;
using addon_archive::kind_extension;
using addon_archive::kind_folder;
using addon_archive::kMaxAddonBytes;
using addon_archive::kRequiredPackName;
using addon_archive::kTotemFileName;
using addon_archive::kTotemSha256;
using addon_archive::open_addon_folder;
using addon_archive::open_regular_file;
using addon_archive::open_regular_file_at;
using addon_archive::plain_file_metadata_at;
using addon_archive::same_name_ignoring_case;
using addon_archive::stage_addon_copy_at;
using addon_archive::stage_totem_file_at;
using addon_archive::totem_pack_bytes;
using game::GameErrorKind;
using game::GameResult;

namespace {

constexpr const char* kLauncherOwned =
    "Этот файл управляется сборкой или лаунчером. Локальная замена недоступна.";

/// The file to install opened for reading: the import's copy in the cache, below the root, is
/// reached from the root one name at a time, never through a link; a file the player chose
/// elsewhere is opened by its path.
GameResult<platform::UniqueFd> open_source(const game::RootAnchor& anchor, const fs::path& source) {
    if (!anchor.relative(source)) return open_regular_file(source);
    return addon_archive::open_regular_file_below(anchor, source);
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

/// A file staged in the open folder `folder`, removed there when the road ends without having
/// moved it into place, whatever stands at the folder's name by then.
struct StagedFileAt {
    int folder = -1;
    std::string name;
    ~StagedFileAt() {
        if (!name.empty()) (void)platform::remove_file_at(folder, name);
    }
};

/// Moves the staged file to `target_name` in the folder `folder_path`, found at its name from
/// the root again: the staged file lies only in the folder held, so it reaches its place only
/// when that is still the folder held. With `replace_existing` the target is replaced.
GameResult<void> place_staged(const game::RootAnchor& anchor, const fs::path& folder_path,
                              StagedFileAt& staged, const std::string& target_name,
                              bool replace_existing) {
    auto again = open_addon_folder(anchor, folder_path, false);
    if (!again) return fail(again.error());
    if (auto moved = platform::rename_at(again->get(), staged.name, again->get(), target_name,
                                         replace_existing);
        !moved) {
        return fail(game::io_error_to_game_error(moved.error()));
    }
    staged.name.clear();
    if (replace_existing) return {};
    if (auto synced = platform::sync_folder(again->get()); !synced) {
        return fail(game::io_error_to_game_error(synced.error()));
    }
    return {};
}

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
    return in_addon_terms(
        backup ? game::copy_file_atomic(anchor, *backup, target, CancelSignal(), true)
               : game::remove_file(anchor, target));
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

GameResult<void> move_without_replace(const game::RootAnchor& anchor, const fs::path& from,
                                      const fs::path& to) {
    return in_addon_terms(game::move_file(anchor, from, to));
}

GameResult<std::optional<std::string>> find_same_name_file(int folder, std::string_view name) {
    auto entries = platform::list_folder(folder);
    if (!entries) return fail(game::io_error_to_game_error(entries.error()));
    std::optional<std::string> found;
    for (const platform::FolderEntry& entry : *entries) {
        if (!is_valid_utf8(entry.name) || !same_name_ignoring_case(entry.name, name)) continue;
        if (found) return fail(invalid("В папке назначения есть несколько ZIP с таким именем."));
        found = entry.name;
    }
    return found;
}

GameResult<fs::path> backup_addon(const game::RootAnchor& anchor, AddonKind kind,
                                  std::string_view file_name) {
    auto id = game::random_id();
    if (!id) return fail(id.error());
    const fs::path folder =
        game::profile_dir(anchor.path()) / game::kAddonBackupFolder / *id / kind_folder(kind);
    if (auto made = open_addon_folder(anchor, folder, true); !made) return fail(made.error());
    const fs::path backup = folder / fs::path(std::string(file_name));
    if (auto checked = check_plain_path_below(anchor, backup); !checked)
        return fail(checked.error());
    return backup;
}

GameResult<ImportCopy> copy_import_to_cache(const fs::path& root, const fs::path& source,
                                            AddonKind kind) {
    auto name = source_name(source);
    if (!name) return fail(name.error());
    if (auto valid = check_addon_file_name(kind, *name); !valid) return fail(valid.error());
    // The folders are made and held from the game root one name at a time, never through a
    // link; the import's folder is then reached only through its own locked descriptor.
    auto anchor = in_addon_terms(game::open_root_anchor(root));
    if (!anchor) return fail(anchor.error());
    auto fd = open_source(*anchor, source);
    if (!fd) return fail(fd.error());
    auto size = open_size(fd->get());
    if (!size) return fail(size.error());
    const fs::path imports = game::cache_dir(anchor->path()) / game::kAddonImportFolder;
    auto held = open_addon_folder(*anchor, imports, true);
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

ActionOutcome install_local_addon(const game::RootAnchor& anchor, const PackView& view,
                                  AddonKind kind, const fs::path& source, bool replace,
                                  const std::optional<CatalogItem>& item) {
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
    auto fd = open_source(anchor, source);
    if (!fd) return fd.error();
    auto size = open_size(fd->get());
    if (!size) return size.error();
    const fs::path folder_path = game::game_dir(anchor.path()) / kind_folder(kind);
    auto folder = open_addon_folder(anchor, folder_path, true);
    if (!folder) return folder.error();
    if (auto room = game::ensure_free_space_at(folder->get(), *size); !room) return room.error();
    auto staged_name = stage_addon_copy_at(folder->get(), std::move(*fd));
    if (!staged_name) return staged_name.error();
    StagedFileAt staged{folder->get(), *staged_name};
    auto check = inspect_addon_archive_at(folder->get(), staged.name, kind);
    if (!check) return check.error();
    auto same = find_same_name_file(folder->get(), target_name);
    if (!same) return same.error();
    UserMods mods;
    if (kind == AddonKind::Mod) {
        auto read = read_user_mods(anchor);
        if (!read) return read.error();
        mods = std::move(*read);
        if (*same) {
            auto own = is_addon_mod(anchor, view, **same, mods);
            if (!own) return own.error();
            if (!*own) return invalid("Нельзя заменить JAR, не принадлежащий каталогу или пользователю.");
        }
    }
    if (*same && !same->value().ends_with(kind_extension(kind))) {
        return invalid("В игровой папке уже есть файл с таким именем. Переименуйте его или перенесите в другую папку.");
    }
    // An existing file keeps its own spelling: replacing it under another case would leave two.
    const std::string target_name_on_disk = *same ? **same : target_name;
    const fs::path target = folder_path / target_name_on_disk;
    if (auto checked = check_plain_path_below(anchor, target); !checked) return checked.error();
    std::optional<fs::path> backup;
    if (!*same) {
        if (auto moved = place_staged(anchor, folder_path, staged, target_name_on_disk, false);
            !moved) {
            return moved.error();
        }
    } else {
        if (auto metadata = plain_file_metadata_at(folder->get(), target_name_on_disk); !metadata) {
            return metadata.error();
        }
        auto equal = same_contents(folder->get(), staged.name, target_name_on_disk);
        if (!equal) return equal.error();
        if (*equal) return Done{"Этот ZIP уже установлен."};
        if (!replace) return ReplaceRequired{source, **same, item ? std::optional(item->id) : std::nullopt, kind};
        auto backup_path = backup_addon(anchor, kind, **same);
        if (!backup_path) return backup_path.error();
        if (auto copied = in_addon_terms(
                game::copy_file_atomic(anchor, target, *backup_path, CancelSignal(), true));
            !copied) {
            return copied.error();
        }
        backup = *backup_path;
        if (auto again = check_plain_path_below(anchor, target); !again) return again.error();
        if (auto moved = place_staged(anchor, folder_path, staged, target_name_on_disk, true);
            !moved) {
            return moved.error();
        }
    }
    const auto undone = [&](game::GameError first) -> ActionOutcome {
        if (auto undo = undo_install(anchor, target, backup); !undo) {
            return game::game_error(GameErrorKind::Io, first.message + " Не удалось восстановить ZIP: " + undo.error().message);
        }
        return first;
    };
    if (kind == AddonKind::Mod) {
        if (auto remembered = remember_user_mod(anchor, target, mods, target_name_on_disk);
            !remembered) {
            if (auto undo = undo_install(anchor, target, backup); !undo) return undo.error();
            return remembered.error();
        }
        return Done{"Мод установлен. Совместимость проверьте перед запуском игры."};
    }
    const bool compatible = check->value_or(true);
    if (item && kind == AddonKind::Resource) {
        if (auto activated =
                apply_resource_packs(anchor, view, ActivateInstalled{*item, compatible});
            !activated) {
            return undone(activated.error());
        }
    }
    if (!backup) return Done{compatible ? "ZIP установлен." : "ZIP установлен. Совместимость с Minecraft 1.21.1 в pack.mcmeta не указана."};
    return Done{compatible ? "ZIP заменён. Предыдущая копия сохранена в профиле."
                           : "ZIP заменён. Совместимость с Minecraft 1.21.1 в pack.mcmeta не указана."};
}

ActionOutcome install_totem_pack(const game::RootAnchor& anchor, const PackView& view) {
    if (pack_manages(view, AddonKind::Resource, kTotemFileName)) return invalid(kLauncherOwned);
    if (sha256_hex(totem_pack_bytes()) != kTotemSha256) {
        return game::game_error(GameErrorKind::Integrity, "Контрольная сумма тотема не совпадает.");
    }
    if (auto check = inspect_addon_archive_bytes(totem_pack_bytes(), AddonKind::Resource); !check) return check.error();
    // The folder is made and held from the root; the staged file is made in it and moved within
    // it only while it still stands at its name.
    const fs::path folder_path = game::game_dir(anchor.path()) / "resourcepacks";
    auto folder = open_addon_folder(anchor, folder_path, true);
    if (!folder) return folder.error();
    auto same = find_same_name_file(folder->get(), kTotemFileName);
    if (!same) return same.error();
    if (*same) {
        if (auto metadata = plain_file_metadata_at(folder->get(), **same); !metadata)
            return metadata.error();
        auto existing = open_regular_file_at(folder->get(), **same);
        if (!existing) return existing.error();
        auto digest = game::sha256_open_file(existing->get(), CancelSignal());
        if (!digest) return digest.error();
        if (!ascii_equal_ignoring_case(*digest, kTotemSha256)) {
            return invalid("В папке уже есть другой ZIP с именем тотема. Сохраните его под другим именем.");
        }
        return Done{"Тотем Dorvask уже установлен."};
    }
    auto staged_name = stage_totem_file_at(folder->get());
    if (!staged_name) return staged_name.error();
    StagedFileAt staged{folder->get(), *staged_name};
    if (auto moved = place_staged(anchor, folder_path, staged, std::string(kTotemFileName), false);
        !moved) {
        return moved.error();
    }
    return Done{"Тотем Dorvask установлен."};
}

ActionOutcome remove_addon(const game::RootAnchor& anchor, const PackView& view, AddonKind kind,
                           std::string_view id) {
    const fs::path game_directory = game::game_dir(anchor.path());
    auto index = list_installed_addon_files(anchor, game_directory, kind);
    if (!index) return index.error();
    const auto file = resolve_item_file(*index, id, kind);
    if (!file) return invalid("ZIP больше недоступен.");
    if (pack_manages(view, kind, *file) || (kind == AddonKind::Resource && same_name_ignoring_case(*file, kRequiredPackName)) ||
        (kind == AddonKind::Mod && is_auth_mod_name(*file))) {
        return invalid(kLauncherOwned);
    }
    if (kind == AddonKind::Mod) {
        auto mods = read_user_mods(anchor);
        if (!mods) return mods.error();
        auto own = is_addon_mod(anchor, view, *file, *mods);
        if (!own) return own.error();
        if (!*own) return invalid("Этот мод не относится к дополнениям пользователя.");
    }
    const fs::path path = game_directory / kind_folder(kind) / *file;
    if (auto checked = check_plain_path_below(anchor, path); !checked) return checked.error();
    auto backup = backup_addon(anchor, kind, *file);
    if (!backup) return backup.error();
    std::optional<OptionsSnapshot> options;
    std::optional<IrisSnapshot> iris;
    if (kind == AddonKind::Resource) {
        auto read = read_options_resource_packs(anchor, game_directory);
        if (!read) return read.error();
        options = std::move(*read);
    } else if (kind == AddonKind::Shader) {
        auto read = read_iris_settings(anchor, game_directory);
        if (!read) return read.error();
        iris = std::move(*read);
    }
    // The removal is the move into the backups, from folder to folder below the root.
    if (auto moved = move_without_replace(anchor, path, *backup); !moved) return moved.error();
    GameResult<void> updated;
    if (kind == AddonKind::Mod) {
        updated = forget_user_mod(anchor, *file);
    } else if (iris) {
        if (clear_shader_if_selected(*iris, *file))
            updated = write_iris_settings(anchor, *iris, std::nullopt);
    } else {
        set_pack_entry(*options, *file, false, true);
        if (auto written = write_options_resource_packs(anchor, *options); !written)
            updated = fail(written.error());
    }
    if (!updated) {
        if (auto back = move_without_replace(anchor, *backup, path); !back) {
            return game::game_error(GameErrorKind::Io, updated.error().message + " Не удалось вернуть ZIP: " + back.error().message);
        }
        return updated.error();
    }
    return Done{"Дополнение удалено из игры. Копия сохранена в профиле."};
}

}  // namespace veltra::appearance
