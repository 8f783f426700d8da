#include "game/pack/pack_undo.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/diagnostics.h"
#include "game/download/download.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_placement.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUndoStage = "Применение сборки";
constexpr std::string_view kUndoneMark = ".undone";
// The aside folders tried for one file; past them the file goes only when the pack cache
// holds its bytes.
constexpr std::uint64_t kAsideFolders = 64;
// The diagnostics line of an aside folder passed over.
constexpr std::string_view kAsideSkippedStage = "pack.undo_aside_skipped";

// One place in the game directory and the entries of both packs that place there.
struct Destination {
    fs::path path;
    const PackFile* transaction = nullptr;
    const PackFile* installed = nullptr;
    std::vector<const std::string*> spellings;
};

// The destinations of the transaction's entries, then of the installed pack's, placed by one
// placer before anything changes, as the apply placed them.
GameResult<std::vector<Destination>> destinations_of(const RootAnchor& root, const fs::path& game,
                                                     const PackManifest& transaction, const PackManifest* installed) {
    PackPlacer placer(root, game);
    std::vector<Destination> out;
    std::map<std::string, std::size_t> index;
    const auto add = [&](const PackFile& file, bool of_transaction) -> GameResult<void> {
        auto placed = placer.place(file.path);
        if (!placed) return fail(placed.error());
        auto [at, fresh] = index.try_emplace(*placed, out.size());
        if (fresh) out.push_back(Destination{game / *placed, nullptr, nullptr, {}});
        Destination& destination = out[at->second];
        const PackFile*& slot = of_transaction ? destination.transaction : destination.installed;
        if (slot == nullptr) slot = &file;
        destination.spellings.push_back(&file.path);
        return {};
    };
    for (const PackFile& file : transaction.files) {
        if (auto added = add(file, true); !added) return fail(added.error());
    }
    if (installed != nullptr) {
        for (const PackFile& file : installed->files) {
            if (auto added = add(file, false); !added) return fail(added.error());
        }
    }
    return out;
}

GameResult<bool> holds(const RootAnchor& root, const fs::path& path, const PackFile* file, const CancelSignal& cancel) {
    if (file == nullptr) return false;
    return holds_pack_content(root, path, *file, cancel);
}

// The saved copy of the destination in the backup folder, under the first spelling that has one.
GameResult<std::optional<fs::path>> saved_copy(const RootAnchor& root, const fs::path& backups,
                                               const Destination& destination) {
    for (const std::string* spelling : destination.spellings) {
        auto relative = validate_relative_path(*spelling);
        if (!relative) return fail(relative.error());
        const fs::path saved = backups / *relative;
        auto status = root.status(saved);
        if (!status) return fail(status.error());
        if (*status && (*status)->is_regular_file) return std::optional<fs::path>(saved);
    }
    return std::optional<fs::path>();
}

// Whether a run of the transaction recorded the destination as one it creates.
bool created_by(const PendingPackInstall& pending, const Destination& destination) {
    const auto listed = [](const std::vector<std::string>& list, const std::string& path) {
        return std::ranges::find(list, path) != list.end();
    };
    return std::ranges::any_of(destination.spellings, [&](const std::string* spelling) {
        return listed(pending.created_files, *spelling) || listed(pending.new_archives, *spelling);
    });
}

enum class AsideName { Free, Copy, Taken };

// What stands at `name` in the open folder `folder`, seen without following a link: nothing,
// a regular file with the entry's content (the copy of a stopped run), or anything else, a
// file that cannot be read included. Nothing when the name cannot be looked at (the folder
// cannot be searched, the name is too long, an I/O error): every later name of that folder
// would fare alike.
GameResult<std::optional<AsideName>> look_at(int folder, const std::string& name,
                                             const PackFile& entry, const CancelSignal& cancel) {
    auto status = platform::entry_status_at(folder, name);
    if (!status) return std::optional<AsideName>();
    if (!*status) return AsideName::Free;
    if (!(*status)->is_regular_file || (*status)->size != entry.size) return AsideName::Taken;
    auto file = platform::open_for_reading_at(folder, name);
    if (!file) return AsideName::Taken;
    auto digest = sha256_open_file(file->get(), cancel);
    if (!digest) {
        if (digest.error().kind == GameErrorKind::Cancelled) return fail(digest.error());
        return AsideName::Taken;
    }
    return same_digest(*digest, entry.sha256) ? AsideName::Copy : AsideName::Taken;
}

// Whether the place failed as the disk does without room, or as a cancelled copy: then no
// other place can do better.
bool ends_the_search(const GameError& error) {
    return error.kind == GameErrorKind::NoSpace || error.kind == GameErrorKind::Cancelled;
}

// What one aside folder did with the file: took it, or was passed over for `reason`.
struct AsideOutcome {
    bool placed = false;
    std::string reason;
};

AsideOutcome passed_over(std::string reason) { return AsideOutcome{false, std::move(reason)}; }

// Moves the game's file at `path` to the free name `aside`; across file systems a copy that
// never replaces, then the removal. A move or copy that failed passes the folder over (what a
// copy left half-way is gone with it) unless the game's file itself can no longer be looked at
// or read as the entry's: that ends the undo with that error, as does a full disk for the copy.
GameResult<AsideOutcome> place_at(const RootAnchor& root, const fs::path& path, const PackFile& entry,
                                  const fs::path& aside, const CancelSignal& cancel, PackFileChanges& changes) {
    auto moved = changes.move(root, path, aside);
    if (moved) return AsideOutcome{true, {}};
    const bool across = moved.error().kind == GameErrorKind::CrossDevice;
    if (across) {
        auto copied = changes.copy(root, path, aside, false, cancel);
        if (copied) {
            if (auto removed = changes.remove(root, path); !removed) return fail(removed.error());
            return AsideOutcome{true, {}};
        }
        moved = copied;
    }
    if (ends_the_search(moved.error())) return fail(moved.error());
    // The game's side: a failed move looks at the file again, a failed copy, which read it,
    // reads it again.
    GameResult<bool> still = true;
    if (across) {
        still = holds_pack_content(root, path, entry, cancel);
    } else if (auto status = root.status(path); !status) {
        still = fail(status.error());
    } else {
        still = *status && (*status)->is_regular_file;
    }
    if (!still) return fail(still.error());
    if (!*still) return fail(moved.error());
    return passed_over(moved.error().message);
}

// Takes the file at `path` out into the aside folder `undone`, at the first of <path as
// written>, ".1", ".2", … that is free or already holds the entry's content (a stop after the
// copy: then only the game's file goes). Passed over when a link or anything but a folder
// stands on the way, a folder cannot be searched, or the move or copy fails there. Every
// folder on the way is reached from the root one at a time, never through a link, both when
// it is looked at and when the file goes in.
GameResult<AsideOutcome> put_aside_in(const RootAnchor& root, const fs::path& path, const PackFile& entry,
                                      const fs::path& undone, const CancelSignal& cancel, PackFileChanges& changes) {
    const fs::path target = undone / entry.path;
    auto relative = root.relative(target.parent_path());
    if (!relative) return fail(relative.error());
    auto folder = root.open_relative_folder(*relative, false);
    // A folder still missing on the way is made by the move; every name in it is free.
    if (!folder && folder.error() != std::errc::no_such_file_or_directory) {
        return passed_over(describe_io_error(folder.error()));
    }
    for (std::uint64_t n = 0;; ++n) {
        if (auto running = ensure_not_cancelled(cancel); !running) return fail(running.error());
        const std::string name =
            target.filename().string() + (n == 0 ? std::string() : "." + std::to_string(n));
        std::optional<AsideName> seen = AsideName::Free;
        if (folder) {
            auto looked = look_at(folder->get(), name, entry, cancel);
            if (!looked) return fail(looked.error());
            seen = *looked;
        }
        if (!seen) return passed_over("the name " + name + " cannot be looked at");
        if (*seen == AsideName::Taken) continue;
        if (*seen == AsideName::Free) {
            return place_at(root, path, entry, target.parent_path() / name, cancel, changes);
        }
        if (auto removed = changes.remove(root, path); !removed) return fail(removed.error());
        return AsideOutcome{true, {}};
    }
}

GameError no_aside_place_error(const PackFile& entry, const fs::path& undone) {
    return game_error(GameErrorKind::Io, "Не удалось отложить файл сборки «" + entry.path +
                                             "»: папка «" + path_to_utf8(undone) + "» недоступна.");
}

// Takes the transaction's file at `path` out of the game directory into the first of the
// transaction's aside folders in `backups` (`undone_folder_name`, up to `kAsideFolders`) that
// takes it; each folder passed over is logged with its reason. When none does, or the disk has
// no room for the copy, the file goes only when the pack cache still holds its bytes, which are
// the pack's; otherwise the undo fails naming the folder that failed last, and the next check
// tries again. Whatever is found on the way or at a name is left as it is.
GameResult<void> move_aside(const RootAnchor& root, const fs::path& path, const PackFile& entry,
                            const fs::path& backups, const std::string& transaction, const fs::path& cache,
                            const CancelSignal& cancel, PackFileChanges& changes) {
    if (auto relative = validate_relative_path(entry.path); !relative) {
        return fail(relative.error());
    }
    std::optional<GameError> left;
    for (std::uint64_t folder = 0; folder < kAsideFolders; ++folder) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        const fs::path undone = backups / undone_folder_name(transaction, folder);
        auto placed = put_aside_in(root, path, entry, undone, cancel, changes);
        if (!placed) {
            if (placed.error().kind != GameErrorKind::NoSpace) return fail(placed.error());
            left = placed.error();
            break;
        }
        if (placed->placed) return {};
        record_diagnostic_at(root.fd(), root.path(), kAsideSkippedStage,
                             nlohmann::json{{"file", entry.path}, {"folder", path_to_utf8(undone)},
                                            {"error", placed->reason}});
        left = no_aside_place_error(entry, undone);
    }
    auto cached = cached_copy_path(cache, entry);
    if (!cached) return fail(cached.error());
    auto in_cache = holds_pack_content(root, *cached, entry, cancel);
    if (!in_cache) return fail(in_cache.error());
    if (!*in_cache) return fail(left.value_or(no_aside_place_error(entry, backups / undone_folder_name(transaction, 0))));
    return changes.remove(root, path);
}

// `backups` is the transaction's folder of saved copies, beside its aside folders.
GameResult<void> undo_destination(const RootAnchor& root, const PendingPackInstall& pending,
                                  const Destination& destination, const fs::path& backups, const fs::path& cache,
                                  const CancelSignal& cancel, PackFileChanges& changes) {
    const fs::path& path = destination.path;
    auto saved = saved_copy(root, backups, destination);
    if (!saved) return fail(saved.error());
    if (*saved) {
        auto present = anything_at(root, path);
        if (!present) return fail(present.error());
        bool back = !*present;
        if (!back) {
            auto placed = holds(root, path, destination.transaction, cancel);
            if (!placed) return fail(placed.error());
            back = *placed;
        }
        if (!back) return {};
        return changes.copy(root, **saved, path, true, cancel);
    }
    // Without a saved copy only a file the transaction created goes, and only while it holds
    // the transaction's content: anything else there is the player's or the installed pack's.
    if (!created_by(pending, destination)) return {};
    auto placed = holds(root, path, destination.transaction, cancel);
    if (!placed) return fail(placed.error());
    if (!*placed) return {};
    auto kept = holds(root, path, destination.installed, cancel);
    if (!kept) return fail(kept.error());
    if (*kept) return {};
    return move_aside(root, path, *destination.transaction, backups.parent_path(), pending.transaction,
                      cache, cancel, changes);
}

// Whether the pending distribution state describes `manifest`; a missing or unreadable one
// does not.
bool state_describes(const RootAnchor& root, const fs::path& state_path, const PackManifest& manifest) {
    auto state = read_json_file<PackSourceState>(root, state_path);
    if (!state) return false;
    auto same = same_local_manifest(manifest, state->manifest);
    return same && *same;
}

}  // namespace

std::string undone_folder_name(std::string_view transaction, std::uint64_t n) {
    std::string name(transaction);
    name += kUndoneMark;
    if (n > 0) name += "." + std::to_string(n);
    return name;
}

bool is_undone_folder_name(std::string_view transaction, std::string_view name) {
    if (!name.starts_with(transaction)) return false;
    name.remove_prefix(transaction.size());
    if (!name.starts_with(kUndoneMark)) return false;
    name.remove_prefix(kUndoneMark.size());
    if (name.empty()) return true;
    // ".N" exactly as `undone_folder_name` writes a number from 1 on.
    return name.size() >= 2 && name[0] == '.' && name[1] >= '1' && name[1] <= '9' &&
           name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

GameResult<bool> pack_transaction_installed(const PendingPackInstall& pending,
                                            const std::optional<Receipt>& installed) {
    if (!installed) return false;
    auto staged = pack_manifest_compact_json(pending.manifest);
    if (!staged) return fail(invalid_metadata_error(staged.error()));
    auto kept = pack_manifest_compact_json(installed->manifest);
    if (!kept) return fail(invalid_metadata_error(kept.error()));
    return *staged == *kept;
}

GameResult<PackTransactionEnd> end_unfinishable_pack(const RootAnchor& anchor, const PendingPackInstall& pending,
                                                     const std::optional<Receipt>& installed,
                                                     const CancelSignal& cancel, const ProgressReporter& progress,
                                                     PackFileChanges& changes) {
    const fs::path& root = anchor.path();
    if (!pending.given_up) {
        auto dropped = pack_transaction_installed(pending, installed);
        if (!dropped) return fail(dropped.error());
        if (*dropped) {
            if (auto removed = changes.remove(anchor, pending_pack_path(root)); !removed) return fail(removed.error());
            return PackTransactionEnd::Dropped;
        }
        PendingPackInstall marked = pending;
        marked.given_up = true;
        if (auto written = changes.write_record(anchor, pending_pack_path(root), marked); !written) {
            return fail(written.error());
        }
    }

    auto destinations =
        destinations_of(anchor, game_dir(root), pending.manifest, installed ? &installed->manifest : nullptr);
    if (!destinations) return fail(destinations.error());
    auto transaction = validate_relative_path(pending.transaction);
    if (!transaction) return fail(transaction.error());
    const fs::path backups = profile_dir(root) / "backups" / *transaction;
    const fs::path cache = pack_cache_dir(root);
    for (std::size_t i = 0; i < destinations->size(); ++i) {
        if (auto running = ensure_not_cancelled(cancel); !running) return fail(running.error());
        const Destination& destination = (*destinations)[i];
        if (auto done = undo_destination(anchor, pending, destination, backups, cache, cancel, changes);
            !done) {
            return fail(done.error());
        }
        ProgressUpdate update;
        update.determinate = true;
        update.status = kUndoStage;
        update.detail = *destination.spellings.front();
        update.done = update.files_done = i + 1;
        update.total = update.files_total = destinations->size();
        report(progress, std::move(update));
    }

    const fs::path state = distribution_pending_path(root);
    if (state_describes(anchor, state, pending.manifest)) {
        if (auto removed = changes.remove(anchor, state); !removed) return fail(removed.error());
    }
    if (auto removed = changes.remove(anchor, pending_pack_path(root)); !removed) return fail(removed.error());
    return PackTransactionEnd::Undone;
}

}  // namespace veltra::game
