/*
 * Finds the entries of a pending install whose cached copy is absent and still needed. Each entry
 * is looked for in the cache first and at its place in the game directory second; an archive found
 * only in the second is copied into the cache on the way.
 */
#include "game/pack/pack_needed.h"

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_placement.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<std::vector<const PackFile*>> uncached_pack_files(const RootAnchor& anchor, const PendingPackInstall& pending,
                                                             const CancelSignal& cancel, PackFileChanges& changes) {
    const fs::path& root = anchor.path();
    const fs::path cache = pack_cache_dir(root);
    PackPlacer placer(anchor, game_dir(root));
    std::vector<const PackFile*> out;
    for (const PackFile& file : pending.manifest.files) {
        if (auto running = ensure_not_cancelled(cancel); !running) return fail(running.error());
        auto cached = cached_copy_path(cache, file);
        if (!cached) return fail(cached.error());
        auto held = holds_pack_content(anchor, *cached, file, cancel);
        if (!held) return fail(held.error());
        if (*held) continue;
        auto placed = placer.place(file.path);
        if (!placed) return fail(placed.error());
        const fs::path destination = game_dir(root) / *placed;
        auto in_place = holds_pack_content(anchor, destination, file, cancel);
        if (!in_place) return fail(in_place.error());
        if (pack_archive_kind(file.path) == PackArchiveKind::None) {
            if (*in_place) continue;
            // A preserve entry yields to whatever stands at its destination, so a config with
            // other content than the entry's still needs no cached copy; only an absent one is
            // listed.
            if (file.rule == Rule::Preserve) {
                auto present = anything_at(anchor, destination);
                if (!present) return fail(present.error());
                if (*present) continue;
            }
        } else if (*in_place) {
            if (auto filled = changes.copy(anchor, destination, *cached, true, cancel); !filled) return fail(filled.error());
            continue;
        }
        // The result points into `pending.manifest.files`, so `pending` must outlive it and its
        // file list must not change meanwhile.
        out.push_back(&file);
    }
    return out;
}

}  // namespace veltra::game
