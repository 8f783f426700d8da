#include "game/pack/pack_temporaries.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/pack_placement.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_undo.h"
#include "platform/file_lock.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"
#include "platform/process_info.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSweepStage = "pack.temporary_skipped";
// A staging file dated further ahead than this was written before the clock was set back.
constexpr auto kClockSetBack = std::chrono::minutes(1);
// The sweep descends no deeper below a folder it sweeps with its subfolders than the deepest
// path a manifest may name, saved or moved aside below a transaction's folder.
constexpr std::size_t kMaxSweepDepth = kMaxRelativePathSegments + 2;

void log_skipped(const RootAnchor& root, const fs::path& path, const std::string& what) {
    record_diagnostic_at(root.fd(), root.path(), kSweepStage,
                         nlohmann::json{{"path", path_to_utf8(path)}, {"error", what}});
}

// Which leftovers a folder is swept of. "Older" is last written before the launcher started:
// a later one may belong to an action of this process.
struct Swept {
    bool writers = false;      ///< every atomic writer's temporary, whatever its age
    bool old_copies = false;   ///< the atomic copier's temporaries, older
    bool staging = false;      ///< the add-on installer's, older or dated ahead of the clock
    bool write_tests = false;  ///< the chosen folder's write tests, older
    bool imports = false;      ///< the add-on imports' folders no import holds, with their files
    bool below = false;        ///< and the same in every subfolder

    void add(const Swept& other) {
        writers |= other.writers;
        old_copies |= other.old_copies;
        staging |= other.staging;
        write_tests |= other.write_tests;
        imports |= other.imports;
        below |= other.below;
    }
};

// A folder to sweep, reached from the game root through `relative` one name at a time.
struct SweptFolder {
    fs::path relative;
    Swept swept;
};

// The folders to sweep (by full path) and the places that stay whatever their names.
struct Sweep {
    std::map<fs::path, SweptFolder> folders;
    std::set<fs::path> kept;
    fs::file_time_type started;
    fs::file_time_type now;

    void add(const fs::path& root, const fs::path& relative, const Swept& swept) {
        const fs::path path = (relative.empty() ? root : root / relative).lexically_normal();
        SweptFolder& folder = folders.try_emplace(path, SweptFolder{relative, {}}).first->second;
        folder.swept.add(swept);
    }
    [[nodiscard]] bool older(const platform::FolderEntry& entry) const {
        return entry.written < started;
    }
};

bool leftover(const platform::FolderEntry& entry, const Swept& swept, const Sweep& sweep) {
    if (!entry.is_regular_file) return false;
    if (const auto base = temporary_file_base(entry.name)) {
        return swept.writers ||
               (swept.old_copies && *base == kCopyTemporaryBase && sweep.older(entry));
    }
    if (is_addon_staging_file_name(entry.name)) {
        return swept.staging && (sweep.older(entry) || entry.written > sweep.now + kClockSetBack);
    }
    return swept.write_tests && is_write_test_file_name(entry.name) && sweep.older(entry);
}

// What a sweep of one folder could not remove: how many, and the first one's name and error,
// logged once for the folder.
struct Left {
    std::size_t count = 0;
    fs::path first;
    std::string error;

    void add(const fs::path& path, std::string what) {
        if (count++ == 0) {
            first = path;
            error = std::move(what);
        }
    }
    void log(const RootAnchor& root, const fs::path& folder) const {
        if (count == 0) return;
        record_diagnostic_at(root.fd(), root.path(), kSweepStage,
                             nlohmann::json{{"path", path_to_utf8(folder)},
                                            {"left", count},
                                            {"first", path_to_utf8(first)},
                                            {"error", error}});
    }
};

// Removes a leftover through `changes`, reached from the root like every path, so that a
// folder swapped for a link since the listing fails the removal instead of leading it away.
void remove_entry(const RootAnchor& root, PackFileChanges& changes, const fs::path& path, Left& left) {
    if (auto removed = changes.make(root, RemovePackFile{path}, CancelSignal()); !removed) {
        left.add(path, removed.error().message);
    }
}

// A killed import's folder: named by a random id, only files in it, and locked by no import
// (an import holds its folder's lock until its end has removed the folder), whatever its age.
// Its files and then the folder go while the sweep holds that lock, each through the locked
// descriptor: a live import's folder exchanged for it meanwhile by name is never touched.
void remove_import(const RootAnchor& root, int imports, const platform::FolderEntry& entry, const fs::path& path,
                   Left& left) {
    if (!is_random_id(entry.name)) return;
    auto folder = platform::FileLock::try_lock_folder(imports, entry.name);
    if (!folder) {
        if (!platform::is_lock_busy(folder.error()) && !platform::is_not_found(folder.error()))
            left.add(path, folder.error().message());
        return;
    }
    auto listed = platform::list_folder(folder->fd());
    if (!listed) return left.add(path, listed.error().message());
    for (const platform::FolderEntry& copy : *listed) {
        if (!copy.is_regular_file) return;
    }
    Left inside;
    for (const platform::FolderEntry& copy : *listed) {
        if (auto removed = platform::remove_file_at(folder->fd(), copy.name); !removed) {
            inside.add(path / copy.name, io_error_to_game_error(removed.error()).message);
        }
    }
    inside.log(root, path);
    if (auto removed = platform::remove_held_folder_at(imports, entry.name, folder->fd()); !removed) {
        left.add(path, removed.error().message());
    }
}

// Sweeps the open folder `folder` at `path`, and with `below` its subfolders down to
// `kMaxSweepDepth`, each opened from its parent's descriptor and never through a link; what
// cannot be opened, listed or removed is passed over, one diagnostics line for each folder
// that keeps any of it.
void sweep_folder(const RootAnchor& root, PackFileChanges& changes, int folder, const fs::path& path,
                  const Swept& swept, const Sweep& sweep, std::size_t depth) {
    Left left;
    auto entries = platform::list_folder(folder);
    if (!entries) {
        left.add(path, entries.error().message());
        return left.log(root, path);
    }
    for (const platform::FolderEntry& entry : *entries) {
        const fs::path entry_path = path / entry.name;
        if (entry.is_folder && swept.imports) {
            remove_import(root, folder, entry, entry_path, left);
        } else if (entry.is_folder && swept.below && depth < kMaxSweepDepth) {
            auto subfolder = platform::open_folder_beneath(folder, entry.name, false);
            if (!subfolder) {
                left.add(entry_path, subfolder.error().message());
                continue;
            }
            sweep_folder(root, changes, subfolder->get(), entry_path, swept, sweep, depth + 1);
        } else if (leftover(entry, swept, sweep) &&
                   !sweep.kept.contains(entry_path.lexically_normal())) {
            remove_entry(root, changes, entry_path, left);
        }
    }
    left.log(root, path);
}

// The destinations of `manifest` and their saved and moved-aside copies stay; the folders of
// the destinations are swept. A destination that cannot be placed (a folder on the way that
// cannot be listed, or a link) is logged and passed over.
void add_manifest(const RootAnchor& anchor, const PackManifest& manifest, PackPlacer& placer,
                  const std::vector<fs::path>& copies, Sweep& sweep) {
    const fs::path& root = anchor.path();
    const fs::path profile = profile_dir(root);
    const fs::path game = game_dir(root);
    for (const PackFile& file : manifest.files) {
        sweep.kept.insert((game / file.path).lexically_normal());
        if (auto placed = placer.place(file.path)) {
            const fs::path destination = (game / *placed).lexically_relative(root);
            sweep.add(root, destination.parent_path(), {.writers = true});
            sweep.kept.insert((root / destination).lexically_normal());
        } else {
            log_skipped(anchor, game / file.path, placed.error().message);
        }
        for (const fs::path& folder : copies)
            sweep.kept.insert((profile / folder / file.path).lexically_normal());
    }
}

// The transaction's folders in backups/, relative to the profile folder: its saved copies and
// every aside folder of its undo.
std::vector<fs::path> transaction_folders(const RootAnchor& root, const std::string& transaction) {
    const fs::path backups = "backups";
    std::vector<fs::path> folders{backups / transaction};
    const fs::path profile = profile_dir(root.path()).lexically_relative(root.path());
    auto folder = root.open_relative_folder(profile / backups, false);
    auto listed = folder ? platform::list_folder(folder->get()) : tl::unexpected(folder.error());
    if (!listed) {
        if (!platform::is_not_found(listed.error()))
            log_skipped(root, profile_dir(root.path()) / backups, listed.error().message());
        return folders;
    }
    for (const platform::FolderEntry& entry : *listed) {
        if (is_undone_folder_name(transaction, entry.name)) folders.push_back(backups / entry.name);
    }
    return folders;
}

}  // namespace

bool is_writer_temporary(std::string_view name) { return temporary_file_base(name).has_value(); }

void remove_pack_temporaries(const RootAnchor& anchor, PackFileChanges& changes,
                             fs::file_time_type launcher_started, fs::file_time_type now) {
    Sweep sweep;
    sweep.started = launcher_started;
    sweep.now = now;
    const fs::path& root = anchor.path();
    const fs::path profile = profile_dir(root).lexically_relative(root);
    sweep.add(root, {}, {.write_tests = true});
    sweep.add(root, pack_cache_dir(root).lexically_relative(root), {.writers = true});
    sweep.add(root, (cache_dir(root) / kAddonImportFolder).lexically_relative(root),
              {.imports = true});
    sweep.add(root, profile, {.writers = true});
    sweep.add(root, profile / kAddonBackupFolder, {.old_copies = true, .below = true});
    for (const std::string_view folder : kAddonStagingFolders) {
        sweep.add(root, game_dir(root).lexically_relative(root) / folder, {.old_copies = true, .staging = true});
    }
    PackPlacer placer(anchor, game_dir(root));
    std::optional<PendingPackInstall> pending;
    if (pack_record_exists(anchor, pending_pack_path(root))) {
        if (auto read = read_pending_pack(anchor)) pending = std::move(*read);
    }
    std::vector<fs::path> copies;
    if (pending) {
        copies = transaction_folders(anchor, pending->transaction);
        for (const fs::path& folder : copies)
            sweep.add(root, profile / folder, {.writers = true, .below = true});
        add_manifest(anchor, pending->manifest, placer, copies, sweep);
    }
    if (auto installed = read_installed_pack(anchor); installed && *installed) {
        add_manifest(anchor, (*installed)->manifest, placer, copies, sweep);
    }

    for (const auto& [path, folder] : sweep.folders) {
        auto opened = anchor.open_relative_folder(folder.relative, false);
        if (!opened) {
            if (!platform::is_not_found(opened.error()))
                log_skipped(anchor, path, opened.error().message());
            continue;
        }
        sweep_folder(anchor, changes, opened->get(), path, folder.swept, sweep, 0);
    }
}

fs::file_time_type launcher_start_time() {
    static const fs::file_time_type started = [] {
        auto wall = platform::own_start_time();
        return wall ? std::chrono::file_clock::from_sys(*wall) : fs::file_time_type::min();
    }();
    return started;
}

}  // namespace veltra::game
