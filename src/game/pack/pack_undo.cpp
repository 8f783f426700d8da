#include "game/pack/pack_undo.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/errors.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_placement.h"
#include "platform/fs_ops.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUndoStage = "Применение сборки";
constexpr std::string_view kUndoneMark = ".undone";

// One place in the game directory and the entries of both packs that place there.
struct Destination {
    fs::path path;
    const PackFile* transaction = nullptr;
    const PackFile* installed = nullptr;
    std::vector<const std::string*> spellings;
};

// The destinations of the transaction's entries, then of the installed pack's, placed by one
// placer before anything changes, as the apply placed them.
GameResult<std::vector<Destination>> destinations_of(const fs::path& game, const PackManifest& transaction,
                                                     const PackManifest* installed) {
    PackPlacer placer(game);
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

GameResult<bool> holds(const fs::path& path, const PackFile* file, const CancelSignal& cancel) {
    if (file == nullptr) return false;
    return holds_pack_content(path, *file, cancel);
}

// The saved copy of the destination in the backup folder, under the first spelling that has one.
GameResult<std::optional<fs::path>> saved_copy(const fs::path& backups, const Destination& destination) {
    for (const std::string* spelling : destination.spellings) {
        auto saved = join_managed_path(backups, *spelling);
        if (!saved) return fail(saved.error());
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(*saved, ec))) return std::optional<fs::path>(std::move(*saved));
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

// Whether the folders from `folder` down to the one `relative` goes into are folders, seen
// without following a link; a missing one is created on the way. A link or anything else
// there blocks the way: nothing is created or written through it.
GameResult<bool> way_open(const fs::path& folder, const fs::path& relative) {
    fs::path at = folder;
    const fs::path below = relative.parent_path();
    for (auto piece = below.begin();; ++piece) {
        auto status = platform::entry_status_no_follow(at);
        if (!status) return fail(io_error_to_game_error(status.error()));
        if (!*status) return true;
        if ((*status)->is_link || !(*status)->is_directory) return false;
        if (piece == below.end()) return true;
        at /= *piece;
    }
}

enum class AsideName { Free, Copy, Taken };

// What stands at an aside name, seen without following a link: nothing, a regular file with
// the entry's content (the copy of a stopped run), or anything else.
GameResult<AsideName> look_at(const fs::path& aside, const PackFile& entry,
                              const CancelSignal& cancel) {
    auto status = platform::entry_status_no_follow(aside);
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!*status) return AsideName::Free;
    if (!(*status)->is_regular_file) return AsideName::Taken;
    auto same = holds_pack_content(aside, entry, cancel);
    if (!same) return fail(same.error());
    return *same ? AsideName::Copy : AsideName::Taken;
}

// Moves the file at `path` to the free name `aside`, its folders created below `beneath`
// never through a link. Across file systems the move is a copy that never replaces and then
// the removal. Without room for the copy, the file goes only when the pack cache still holds
// its bytes: they are the pack's.
GameResult<void> place_aside(const fs::path& path, const fs::path& aside, const fs::path& beneath,
                             const PackFile& entry, const fs::path& cache,
                             const CancelSignal& cancel, PackFileChanges& changes) {
    auto moved = changes.move(path, aside, beneath);
    if (moved || moved.error().kind != GameErrorKind::CrossDevice) return moved;
    if (auto copied = changes.copy(path, aside, false, cancel, beneath); !copied) {
        if (copied.error().kind != GameErrorKind::NoSpace) return copied;
        auto cached = join_managed_path(cache, entry.sha256);
        if (!cached) return fail(cached.error());
        auto in_cache = holds_pack_content(*cached, entry, cancel);
        if (!in_cache) return fail(in_cache.error());
        if (!*in_cache) return copied;
    }
    return changes.remove(path);
}

// Takes the transaction's file at `path` out of the game directory, into the first aside
// folder of the transaction in `backups` whose way is open, at <path as written>, then ".1",
// ".2", ... the first name that is free or already holds the entry's content (a stop after
// the copy). Whatever else is found on the way or at a name is passed over and left as it is.
GameResult<void> move_aside(const fs::path& path, const PackFile& entry, const fs::path& backups,
                            const std::string& transaction, const fs::path& cache,
                            const CancelSignal& cancel, PackFileChanges& changes) {
    auto relative = validate_relative_path(entry.path);
    if (!relative) return fail(relative.error());
    for (std::uint64_t folder = 0;; ++folder) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        const fs::path undone = backups / undone_folder_name(transaction, folder);
        auto open = way_open(undone, *relative);
        if (!open) return fail(open.error());
        if (!*open) continue;
        for (std::uint64_t n = 0;; ++n) {
            if (auto running = ensure_not_cancelled(cancel); !running) return running;
            const fs::path aside =
                undone / (n == 0 ? entry.path : entry.path + "." + std::to_string(n));
            auto seen = look_at(aside, entry, cancel);
            if (!seen) return fail(seen.error());
            if (*seen == AsideName::Taken) continue;
            if (*seen == AsideName::Copy) return changes.remove(path);
            return place_aside(path, aside, backups.parent_path(), entry, cache, cancel, changes);
        }
    }
}

// `backups` is the transaction's folder of saved copies, beside its aside folders.
GameResult<void> undo_destination(const PendingPackInstall& pending, const Destination& destination,
                                  const fs::path& backups, const fs::path& cache,
                                  const CancelSignal& cancel, PackFileChanges& changes) {
    const fs::path& path = destination.path;
    auto saved = saved_copy(backups, destination);
    if (!saved) return fail(saved.error());
    if (*saved) {
        auto present = anything_at(path);
        if (!present) return fail(present.error());
        bool back = !*present;
        if (!back) {
            auto placed = holds(path, destination.transaction, cancel);
            if (!placed) return fail(placed.error());
            back = *placed;
        }
        if (!back) return {};
        return changes.copy(**saved, path, true, cancel);
    }
    // Without a saved copy only a file the transaction created goes, and only while it holds
    // the transaction's content: anything else there is the player's or the installed pack's.
    if (!created_by(pending, destination)) return {};
    auto placed = holds(path, destination.transaction, cancel);
    if (!placed) return fail(placed.error());
    if (!*placed) return {};
    auto kept = holds(path, destination.installed, cancel);
    if (!kept) return fail(kept.error());
    if (*kept) return {};
    return move_aside(path, *destination.transaction, backups.parent_path(), pending.transaction,
                      cache, cancel, changes);
}

// Whether the pending distribution state describes `manifest`; a missing or unreadable one
// does not.
bool state_describes(const fs::path& state_path, const PackManifest& manifest) {
    auto state = read_json_file<PackSourceState>(state_path);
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

GameResult<PackTransactionEnd> end_unfinishable_pack(const GameFiles& files, const PendingPackInstall& pending,
                                                     const std::optional<Receipt>& installed,
                                                     const CancelSignal& cancel, const ProgressReporter& progress,
                                                     PackFileChanges& changes) {
    const fs::path& root = files.root;
    if (!pending.given_up) {
        auto dropped = pack_transaction_installed(pending, installed);
        if (!dropped) return fail(dropped.error());
        if (*dropped) {
            if (auto removed = changes.remove(pending_pack_path(root)); !removed) return fail(removed.error());
            return PackTransactionEnd::Dropped;
        }
        PendingPackInstall marked = pending;
        marked.given_up = true;
        if (auto written = changes.write_record(pending_pack_path(root), marked); !written) {
            return fail(written.error());
        }
    }

    auto destinations = destinations_of(game_dir(root), pending.manifest, installed ? &installed->manifest : nullptr);
    if (!destinations) return fail(destinations.error());
    auto backups = join_managed_path(profile_dir(root), "backups/" + pending.transaction);
    if (!backups) return fail(backups.error());
    const fs::path cache = pack_cache_dir(root);
    for (std::size_t i = 0; i < destinations->size(); ++i) {
        if (auto running = ensure_not_cancelled(cancel); !running) return fail(running.error());
        const Destination& destination = (*destinations)[i];
        if (auto done = undo_destination(pending, destination, *backups, cache, cancel, changes);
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
    if (state_describes(state, pending.manifest)) {
        if (auto removed = changes.remove(state); !removed) return fail(removed.error());
    }
    if (auto removed = changes.remove(pending_pack_path(root)); !removed) return fail(removed.error());
    return PackTransactionEnd::Undone;
}

}  // namespace veltra::game
