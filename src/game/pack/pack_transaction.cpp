/*
 * Stages a pack transaction as one JSON record and reads that record and the installed receipt
 * back through the manifest checks. Both install entry points take the game-folder lock, refuse
 * when a record already stands, and hand the parsed manifest to a shared path that checks it
 * against the installed pack before writing. A repair skips the manifest file and stages the
 * manifest kept in the receipt. The pending record on disk is the state they share: its presence
 * blocks a second install.
 */
#include "game/pack/pack_transaction.h"

#include <system_error>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_cache_file.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

// Doesn't look for an existing record, so the caller must hold the lock and have ruled one out.
// Members after the id start at their defaults.
GameResult<void> stage(const RootAnchor& anchor, PackManifest manifest, fs::path source_dir, PackFileChanges& changes) {
    auto id = random_id();
    if (!id) return fail(id.error());
    return changes.write_record(anchor, pending_pack_path(anchor.path()),
                                PendingPackInstall{std::move(manifest), std::move(source_dir), std::move(*id), {}});
}

GameResult<PendingPackInstall> checked_pending_pack(GameResult<PendingPackInstall> pending) {
    if (!pending) return fail(pending.error());
    // The id later names a folder under backups/, so it is checked before anyone builds a path
    // from it.
    if (!is_pack_name(pending->transaction)) {
        return fail(game_error(GameErrorKind::Invalid, "Некорректный идентификатор обновления сборки."));
    }
    if (auto valid = validate_relative_path(pending->transaction); !valid) return fail(valid.error());
    // Changes only the copy in memory; the record on disk keeps the entry.
    if (auto valid = strip_iris_properties_entry(pending->manifest); !valid) return fail(valid.error());
    return pending;
}

GameResult<std::optional<Receipt>> checked_receipt(GameResult<Receipt> receipt) {
    if (!receipt) return fail(receipt.error());
    if (auto valid = strip_iris_properties_entry(receipt->manifest); !valid) return fail(valid.error());
    return std::optional<Receipt>(std::move(*receipt));
}

}  // namespace

GameResult<PendingPackInstall> read_pending_pack(const RootAnchor& root) {
    return checked_pending_pack(read_json_file<PendingPackInstall>(root, pending_pack_path(root.path())));
}

GameResult<std::optional<Receipt>> read_installed_pack(const RootAnchor& root) {
    const fs::path path = installed_pack_path(root.path());
    // A status that can't be read counts as present, so the read below reports the error instead
    // of the profile passing for one without a pack.
    if (!pack_record_exists(root, path)) return std::optional<Receipt>();
    return checked_receipt(read_json_file<Receipt>(root, path));
}

bool pack_record_exists(const RootAnchor& root, const fs::path& path) {
    auto status = root.status(path);
    // Two layers: a failed look gives true, a successful look that found nothing gives false, and
    // a found entry gives true.
    return !status || status->has_value();
}

bool pack_transaction_staged(const fs::path& root) {
    auto anchor = open_root_anchor(root);
    return anchor && pack_record_exists(*anchor, pending_pack_path(anchor->path()));
}

namespace {

// The staging of `manifest`, read from its file in `source_dir`, as `begin_pack_install` says.
// The caller holds the game-folder lock.
GameResult<void> stage_manifest(const RootAnchor& anchor, GameResult<PackManifest> manifest, fs::path source_dir,
                                PackFileChanges& changes) {
    if (!manifest) return fail(manifest.error());
    if (auto valid = validate_pack_manifest(*manifest); !valid) return fail(valid.error());
    auto installed = read_installed_pack(anchor);
    if (!installed) return fail(installed.error());
    // Without a receipt any id is accepted; with one, the same id passes whatever else differs,
    // which lets a new version through.
    if (*installed && (*installed)->manifest.id != manifest->id) {
        return fail(game_error(GameErrorKind::Invalid,
                               "Этот профиль уже занят другой сборкой. Выберите отдельную папку профиля."));
    }
    if (source_dir.empty()) return fail(game_error(GameErrorKind::Invalid, "Не найдена папка манифеста."));
    // The joined paths are dropped: this pass only makes a bad local source fail before the record
    // is written.
    for (const PackFile& file : manifest->files) {
        if (!file.local) continue;
        if (auto joined = join_local_source(anchor, source_dir, *file.local); !joined) return fail(joined.error());
    }
    return stage(anchor, std::move(*manifest), std::move(source_dir), changes);
}

GameResult<void> refuse_staged(const RootAnchor& anchor) {
    if (pack_record_exists(anchor, pending_pack_path(anchor.path()))) {
        return fail(game_error(GameErrorKind::Invalid, "Сначала продолжите незавершённую установку сборки."));
    }
    return {};
}

}  // namespace

GameResult<void> begin_pack_install(const fs::path& root, const fs::path& manifest_path, PackFileChanges& changes) {
    // Taken before the look for a staged record and held until return; otherwise two installs
    // could both find none and both write.
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    if (auto free = refuse_staged(*anchor); !free) return free;
    std::error_code ec;
    // Resolves links and fails when the file is missing, so local sources are resolved against the
    // manifest's real folder: a link to /packs/a/m.json gives /packs/a.
    const fs::path canonical = fs::canonical(manifest_path, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    fs::path source_dir = canonical.parent_path();
    // A filesystem root is its own parent; clearing the folder makes stage_manifest refuse it.
    if (source_dir == canonical) source_dir.clear();
    return stage_manifest(*anchor, read_json_file<PackManifest>(canonical), std::move(source_dir), changes);
}

GameResult<void> begin_pack_install(const RootAnchor& root, const fs::path& manifest_path, PackFileChanges& changes) {
    auto lock = lock_game_files(root.path());
    if (!lock) return fail(lock.error());
    if (auto free = refuse_staged(root); !free) return free;
    return stage_manifest(root, read_json_file<PackManifest>(root, manifest_path), manifest_path.parent_path(),
                          changes);
}

GameResult<void> begin_pack_reapply(const fs::path& root) {
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    // The installed pack is read, and the repair staged, through the one root held open: what
    // gets staged, and then applied, is the record of this profile, whatever is swapped in.
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    // Asked directly, not through pack_record_exists: here presence means success with nothing to
    // do, so a failed look must surface as an error.
    auto pending = anchor->status(pending_pack_path(anchor->path()));
    if (!pending) return fail(pending.error());
    if (*pending) return {};
    auto installed = read_installed_pack(*anchor);
    if (!installed) return fail(installed.error());
    if (!*installed) return {};
    // Goes straight to stage because read_installed_pack has already checked this manifest, and
    // its id is the installed one.
    return stage(*anchor, std::move((*installed)->manifest), std::move((*installed)->source_dir),
                 disk_pack_file_changes());
}

}  // namespace veltra::game
