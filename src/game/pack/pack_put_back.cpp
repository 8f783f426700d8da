/*
 * Takes an abandoned pack install back out of the game directory. Every destination is worked out
 * first; then the installed pack's files are restored from the cache, and last the files listed
 * only by the abandoned manifest are removed. Present files that hold neither version's content
 * are left alone. Each step looks at the disk before it acts, so a run that was cancelled or
 * failed halfway can be repeated.
 */
#include "game/pack/pack_put_back.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_placement.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPutBackStage = "Применение сборки";

// The cached copy of an installed file, brought from beside its manifest when the cache lost it.
GameResult<fs::path> cached_installed_file(const fs::path& cache, const Receipt& installed, const PackFile& file,
                                           const CancelSignal& cancel, PackFileChanges& changes) {
    auto cached = join_managed_path(cache, file.sha256);
    if (!cached) return fail(cached.error());
    auto held = holds_pack_content(*cached, file, cancel);
    if (!held) return fail(held.error());
    // Only an entry with a `local` name can be fetched again from the source folder; for others a
    // lost copy ends in the error of the check below.
    if (!*held && file.local) {
        if (auto copied = copy_local_pack_file(installed.source_dir, file, *cached, cancel, changes); !copied) {
            return fail(copied.error());
        }
    }
    // This also reads a copy that was just made, so a path is returned only after the file at it
    // matched the entry.
    if (auto checked = check_cached_pack_file(*cached, file, cancel); !checked) return fail(checked.error());
    return std::move(*cached);
}

}  // namespace

GameResult<void> put_back_installed_pack(const GameFiles& files, const PendingPackInstall& abandoned,
                                         const std::optional<Receipt>& installed, const CancelSignal& cancel,
                                         const ProgressReporter& progress, PackFileChanges& changes) {
    const fs::path& root = files.root;
    const fs::path game = game_dir(root);
    auto cache = join_managed_path(cache_dir(root), "pack");
    if (!cache) return fail(cache.error());
    // Gives the reference below something lasting to bind to. Without an installed pack `kept` is
    // empty, so the restoring loop never runs and never dereferences `installed`.
    static const std::vector<PackFile> kNone;
    const std::vector<PackFile>& kept = installed ? installed->manifest.files : kNone;
    // Paths are compared by key, not by spelling. Otherwise a file listed as Mods/A.jar by one
    // version and mods/a.jar by the other, with the same content, would count as dropped and be
    // deleted by the last loop.
    std::set<std::string, std::less<>> kept_keys;
    for (const PackFile& file : kept) kept_keys.insert(pack_path_key(file.path));
    std::map<std::string, const PackFile*, std::less<>> abandoned_by_key;
    std::vector<const PackFile*> dropped;  // listed by the abandoned version only
    for (const PackFile& file : abandoned.manifest.files) {
        std::string key = pack_path_key(file.path);
        if (!kept_keys.contains(key)) dropped.push_back(&file);
        // When two abandoned entries share a key, the first one listed is kept for the content
        // check later.
        abandoned_by_key.try_emplace(std::move(key), &file);
    }

    // Every destination, placed before anything changes.
    PackPlacer placer(game);
    // Holds the kept files first and the dropped ones after them: with 3 kept and 2 dropped,
    // `dropped[1]` is at index 4. Both loops below rely on this order.
    std::vector<fs::path> places;
    places.reserve(kept.size() + dropped.size());
    for (const PackFile& file : kept) {
        auto placed = placer.place(file.path);
        if (!placed) return fail(placed.error());
        places.push_back(game / *placed);
    }
    for (const PackFile* file : dropped) {
        auto placed = placer.place(file->path);
        if (!placed) return fail(placed.error());
        places.push_back(game / *placed);
    }
    std::size_t handled = 0;
    const auto report_file = [&](const std::string& path) {
        ProgressUpdate update;
        update.determinate = true;
        update.status = kPutBackStage;
        update.detail = path;
        // Both loops report every file, touched or not, so the count reaches the total at the end.
        update.done = update.files_done = ++handled;
        update.total = update.files_total = places.size();
        report(progress, std::move(update));
    };

    // The installed pack's files: put back where missing or holding the abandoned content.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        const PackFile& file = kept[i];
        const fs::path& destination = places[i];
        auto holds = holds_pack_content(destination, file, cancel);
        if (!holds) return fail(holds.error());
        bool put_back = false;
        if (!*holds) {
            auto present = anything_at(destination);
            if (!present) return fail(present.error());
            // A missing file is always put back. One that is present with other content is
            // replaced only if that content is the abandoned version's; anything else, such as a
            // player's edit, stays.
            put_back = !*present;
            const auto abandoned_file = abandoned_by_key.find(pack_path_key(file.path));
            if (*present && abandoned_file != abandoned_by_key.end()) {
                auto placed = holds_pack_content(destination, *abandoned_file->second, cancel);
                if (!placed) return fail(placed.error());
                put_back = *placed;
            }
        }
        if (put_back) {
            auto cached = cached_installed_file(*cache, *installed, file, cancel, changes);
            if (!cached) return fail(cached.error());
            if (auto copied = changes.copy(*cached, destination, true, cancel); !copied) return copied;
        }
        report_file(file.path);
    }

    // The abandoned version's own files, while they still hold its content.
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        const PackFile& file = *dropped[i];
        const fs::path& destination = places[kept.size() + i];
        // An archive it did not record was there before it, so it is the player's.
        const bool archive = pack_archive_kind(file.path) != PackArchiveKind::None;
        // The recorded archives are matched by the exact path text of the manifest, not by path
        // key.
        if (!archive || std::ranges::find(abandoned.new_archives, file.path) != abandoned.new_archives.end()) {
            auto holds = holds_pack_content(destination, file, cancel);
            if (!holds) return fail(holds.error());
            // A file changed since it was placed no longer matches and is kept, and one already
            // gone needs no removal.
            if (*holds) {
                if (auto removed = changes.remove(destination); !removed) return removed;
            }
        }
        report_file(file.path);
    }
    return {};
}

}  // namespace veltra::game
