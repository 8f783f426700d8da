/*
 * Brings the game directory from the previous pack to a staged one in steps that can be repeated.
 * `apply_pending_pack` first checks every new entry without changing the game directory and
 * records what it is about to create. Only then does it place files, remove obsolete ones, write
 * the receipt and, last of all, delete the pending record. While that record exists the work can
 * be run again, and a destination that already holds its entry is skipped. Files are reached
 * through one root anchor and changed through one `PackFileChanges`.
 */
#include "game/pack/pack_apply.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "addon_archive/archive.h"
#include "addon_archive/below_root.h"
#include "game/download/download.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_placement.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr const char* kApplyStage = "Применение сборки";

bool is_mod_path(std::string_view path) { return pack_path_key(path).starts_with("mods/"); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::ranges::find(list, value) != list.end();
}

// The saved copy of `destination` in the backup folder, made once: an existing copy keeps
// the content from before the transaction.
GameResult<void> save_copy(const RootAnchor& root, const fs::path& backups, const std::string& path,
                           const fs::path& destination, PackFileChanges& changes, const CancelSignal& cancel) {
    // The pack path becomes a path below the backup folder, so it is validated before it is
    // joined.
    auto saved = validate_relative_path(path);
    if (!saved) return fail(saved.error());
    auto present = anything_at(root, backups / *saved);
    if (!present) return fail(present.error());
    if (*present) return {};
    return changes.copy(root, destination, backups / *saved, true, cancel);
}

// The digest of the game's file at `path`, read from the root held open.
GameResult<std::string> digest_of(const RootAnchor& root, const fs::path& path, const CancelSignal& cancel) {
    auto file = root.open_for_reading(path);
    if (!file) return fail(file.error());
    return sha256_open_file(file->get(), cancel);
}

}  // namespace

GameResult<void> inspect_pack_archive(const RootAnchor& root, const fs::path& cached, std::string_view path) {
    // An entry that is no archive succeeds before its cached copy is opened.
    if (pack_archive_kind(path) == PackArchiveKind::None) return {};
    auto file = addon_archive::open_regular_file_below(root, cached);
    if (!file) return fail(file.error());
    return inspect_opened_pack_archive(file->get(), path);
}

GameResult<void> inspect_opened_pack_archive(int file, std::string_view path) {
    const PackArchiveKind kind = pack_archive_kind(path);
    if (kind == PackArchiveKind::None) return {};
    // None has already returned, so whatever is not a shader pack is a resource pack here.
    const auto addon =
        kind == PackArchiveKind::ShaderPack ? addon_archive::AddonKind::Shader : addon_archive::AddonKind::Resource;
    if (auto inspected = addon_archive::inspect_addon_archive_file(file, addon); !inspected) {
        return fail(inspected.error());
    }
    return {};
}

GameResult<void> apply_pending_pack(const RootAnchor& anchor, const PendingPackInstall& pending,
                                    const std::optional<Receipt>& previous, const CancelSignal& cancel,
                                    const ProgressReporter& progress, PackFileChanges& changes) {
    const fs::path& root = anchor.path();
    const fs::path game = game_dir(root);
    const fs::path cache = pack_cache_dir(root);
    const std::vector<PackFile>& new_files = pending.manifest.files;
    // Static, so that the reference below has a lasting empty list to bind to when no pack was
    // installed before.
    static const std::vector<PackFile> kNone;
    const std::vector<PackFile>& old_files = previous ? previous->manifest.files : kNone;
    // The key lists run parallel to the file lists, index by index; the sets hold the same keys
    // for lookup.
    std::vector<std::string> old_keys;
    std::set<std::string, std::less<>> old_key_set;
    for (const PackFile& file : old_files) {
        old_keys.push_back(pack_path_key(file.path));
        old_key_set.insert(old_keys.back());
    }
    std::vector<std::string> new_keys;
    std::set<std::string, std::less<>> new_key_set;
    for (const PackFile& file : new_files) {
        new_keys.push_back(pack_path_key(file.path));
        new_key_set.insert(new_keys.back());
    }

    auto cached_copy = [&](const PackFile& file) { return cached_copy_path(cache, file); };

    // Each destination is placed where its entry is first handled: a new file's in the checks,
    // an obsolete file's at its removal, so an earlier entry's fault wins over a later path's.
    PackPlacer placer(anchor, game);
    auto place = [&](const PackFile& file) -> GameResult<fs::path> {
        auto placed = placer.place(file.path);
        if (!placed) return fail(placed.error());
        return game / *placed;
    };
    // Filled in the order of `new_files`, so that `new_places[i]` is the destination of
    // `new_files[i]` when the files are placed.
    std::vector<fs::path> new_places;
    new_places.reserve(new_files.size());

    // Checks before any change of the game directory. What is absent now, the transaction
    // creates: an undo may take out only that, and what it saved a copy of.
    std::vector<std::string> new_archives;
    // Starts from the recorded list: a file that a stopped run created is present now, but must
    // stay listed as created by this transaction.
    std::vector<std::string> created = pending.created_files;
    for (std::size_t i = 0; i < new_files.size(); ++i) {
        const PackFile& file = new_files[i];
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        auto placed = place(file);
        if (!placed) return fail(placed.error());
        new_places.push_back(std::move(*placed));
        const fs::path& destination = new_places.back();
        auto present = anything_at(anchor, destination);
        if (!present) return fail(present.error());
        if (!*present && !contains(created, file.path)) created.push_back(file.path);
        const PackArchiveKind kind = pack_archive_kind(file.path);
        if (kind != PackArchiveKind::None) {
            auto cached = cached_copy(file);
            if (!cached) return fail(cached.error());
            // The cached copy is checked against its entry and then inspected as an add-on while
            // the game directory is still unchanged, so a bad archive stops the run before any
            // file is placed.
            if (auto ok = check_cached_pack_file(anchor, *cached, file, cancel); !ok) return ok;
            if (auto inspected = inspect_pack_archive(anchor, *cached, file.path); !inspected) return inspected;
            if (!old_key_set.contains(new_keys[i])) {
                if (*present) {
                    // An archive new to the pack may already exist only if an earlier run recorded
                    // it and it holds the entry's content. The record alone is not enough, since
                    // the file may have been replaced since then; without a record even an
                    // identical file is refused.
                    bool ours = contains(pending.new_archives, file.path);
                    if (ours) {
                        auto holds = holds_pack_content(anchor, destination, file, cancel);
                        if (!holds) return fail(holds.error());
                        ours = *holds;
                    }
                    if (!ours) {
                        return fail(game_error(GameErrorKind::Invalid, "Архив " + file.path +
                                                                            " уже существует. Пользовательский "
                                                                            "файл сохранён."));
                    }
                }
                new_archives.push_back(file.path);
            }
        }
        if (is_mod_path(file.path) && *present) {
            auto digest = digest_of(anchor, destination, cancel);
            if (!digest) return fail(digest.error());
            // The previous pack's file, whatever its content now: matched by the path key
            // placement uses, so a rename in letter case (Мод.jar to мод.jar) is one file.
            const bool owned = old_key_set.contains(new_keys[i]);
            // A mod that the previous pack does not list is accepted only when its content already
            // equals the new entry, as it does after a stopped run that had copied it.
            if (!owned && *digest != file.sha256) {
                return fail(game_error(GameErrorKind::Invalid,
                                       "Файл " + file.path +
                                           " добавлен или изменён вручную. Он сохранён; перенесите его перед "
                                           "обновлением сборки."));
            }
        }
    }
    // Written before the first file is placed. If a run stopped after copying an archive that was
    // not yet recorded, the next run would take it for the player's and refuse. Unchanged lists
    // are not written again.
    if (new_archives != pending.new_archives || created != pending.created_files) {
        PendingPackInstall recorded = pending;
        recorded.new_archives = new_archives;
        recorded.created_files = std::move(created);
        if (auto written = changes.write_record(anchor, pending_pack_path(root), recorded); !written) return written;
    }

    // Placing.
    auto transaction = validate_relative_path(pending.transaction);
    if (!transaction) return fail(transaction.error());
    const fs::path backups = profile_dir(root) / "backups" / *transaction;
    for (std::size_t i = 0; i < new_files.size(); ++i) {
        const PackFile& file = new_files[i];
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        const fs::path& destination = new_places[i];
        const bool new_archive = contains(new_archives, file.path);
        // Looks at the list as it was passed in, so true means that an earlier run had already
        // announced this archive. A new archive without such a record was absent during the
        // checks, so the content comparison is skipped for it.
        const bool recorded = new_archive && contains(pending.new_archives, file.path);
        bool done = false;
        if (!new_archive || recorded) {
            auto holds = holds_pack_content(anchor, destination, file, cancel);
            if (!holds) return fail(holds.error());
            done = *holds;
        }
        // A destination that holds the entry is done; only one that does not is looked at again.
        GameResult<bool> present = true;
        if (!done) present = anything_at(anchor, destination);
        if (!present) return fail(present.error());
        // A preserve entry is placed only where nothing exists: a present config/a.toml with other
        // content stays as it is, an absent one is copied. With the backup rule the present file
        // is saved and then overwritten.
        if (!done && !(*present && file.rule == Rule::Preserve)) {
            auto cached = cached_copy(file);
            if (!cached) return fail(cached.error());
            if (new_archive) {
                // Archives were checked before the first change and are checked again right before
                // the copy. Mods and settings files get their only check in the other branch.
                if (auto ok = check_cached_pack_file(anchor, *cached, file, cancel); !ok) return ok;
                if (auto copied = changes.copy(anchor, *cached, destination, false, cancel); !copied) return copied;
            } else {
                if (*present) {
                    // Saving comes before the copy, since afterwards the old content would be gone
                    // and an undo would have nothing to restore.
                    if (auto saved = save_copy(anchor, backups, file.path, destination, changes, cancel); !saved) {
                        return saved;
                    }
                }
                if (auto ok = check_cached_pack_file(anchor, *cached, file, cancel); !ok) return ok;
                if (auto copied = changes.copy(anchor, *cached, destination, true, cancel); !copied) return copied;
            }
        }
        ProgressUpdate update;
        update.determinate = true;
        update.status = kApplyStage;
        update.detail = file.path;
        // Counts entries, not bytes, and skipped ones too, so the last of three files reports 3 of
        // 3 even when nothing had to be copied.
        update.done = update.files_done = i + 1;
        update.total = update.files_total = new_files.size();
        report(progress, std::move(update));
    }

    // The previous pack's mods and archives that the new one no longer has.
    for (std::size_t i = 0; i < old_files.size(); ++i) {
        const PackFile& old = old_files[i];
        // Settings files that the new pack no longer lists are left in place.
        if (!is_mod_path(old.path) && pack_archive_kind(old.path) == PackArchiveKind::None) continue;
        // Compared by key: when mods/Foo.jar becomes mods/foo.jar the entry is not obsolete.
        // Comparing the spelling would, on a file system that ignores case, delete the file just
        // placed.
        if (new_key_set.contains(old_keys[i])) continue;
        auto placed = place(old);
        if (!placed) return fail(placed.error());
        const fs::path& destination = *placed;
        auto present = anything_at(anchor, destination);
        if (!present) return fail(present.error());
        if (!*present) continue;
        auto holds = holds_pack_content(anchor, destination, old, cancel);
        if (!holds) return fail(holds.error());
        if (!*holds) continue;  // changed by the player: stays where it is
        if (auto saved = save_copy(anchor, backups, old.path, destination, changes, cancel); !saved) return saved;
        // The last chance to stop before the removal; the saved copy is kept and a later run does
        // not make it again.
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        if (auto removed = changes.remove(anchor, destination); !removed) return removed;
    }

    // From here on this function does not ask about cancelling between the receipt and the
    // deletion of the pending record.
    if (auto running = ensure_not_cancelled(cancel); !running) return running;
    // The receipt is written before the pending record goes. A stop between the two leaves both,
    // and the apply can be repeated; in the reverse order the new files could be in place with the
    // old receipt and nothing left to resume from.
    if (auto written = changes.write_record(anchor, installed_pack_path(root), Receipt{pending.manifest, pending.source_dir});
        !written) {
        return written;
    }
    return changes.remove(anchor, pending_pack_path(root));
}

}  // namespace veltra::game
