#include "game/pack/pack_temporaries.h"

#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/pack_placement.h"
#include "game/pack/pack_transaction.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSweepStage = "pack.temporary_skipped";

void log_skipped(const fs::path& root, const fs::path& path, const std::string& what) {
    record_diagnostic(root, kSweepStage, nlohmann::json{{"path", path_to_utf8(path)}, {"error", what}});
}

// The folders to sweep and the places that stay whatever their names.
struct Sweep {
    std::set<fs::path> folders;
    std::set<fs::path> below;  ///< swept with their subfolders
    std::set<fs::path> kept;
};

// Lists `folder` (and with `below` its subfolders, never through a link); what cannot be
// listed is logged and passed over.
void collect(const fs::path& root, const fs::path& folder, bool below, const Sweep& sweep,
             std::vector<fs::path>& found) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    std::vector<fs::path> subfolders;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        const fs::file_status status = it->symlink_status(status_error);
        if (status_error) continue;
        const fs::path& path = it->path();
        if (fs::is_directory(status)) {
            if (below) subfolders.push_back(path);
        } else if (fs::is_regular_file(status) && is_writer_temporary(path_to_utf8(path.filename())) &&
                   !sweep.kept.contains(path.lexically_normal())) {
            found.push_back(path);
        }
    }
    if (ec) log_skipped(root, folder, ec.message());
    for (const fs::path& subfolder : subfolders) collect(root, subfolder, true, sweep, found);
}

// The destinations of `manifest` and their saved and moved-aside copies stay; the folders of
// the destinations are swept.
void add_manifest(const PackManifest& manifest, const fs::path& game, PackPlacer& placer,
                  const std::vector<fs::path>& copies, Sweep& sweep) {
    for (const PackFile& file : manifest.files) {
        if (auto placed = placer.place(file.path)) {
            const fs::path destination = (game / *placed).lexically_normal();
            sweep.folders.insert(destination.parent_path());
            sweep.kept.insert(destination);
        }
        for (const fs::path& folder : copies) {
            if (auto copy = join_managed_path(folder, file.path)) sweep.kept.insert(copy->lexically_normal());
        }
    }
}

}  // namespace

bool is_writer_temporary(std::string_view name) { return temporary_file_base(name).has_value(); }

void remove_pack_temporaries(const fs::path& root, PackFileChanges& changes) {
    Sweep sweep;
    sweep.folders = {pack_cache_dir(root).lexically_normal(), profile_dir(root).lexically_normal()};
    const fs::path game = game_dir(root);
    PackPlacer placer(game);
    std::optional<PendingPackInstall> pending;
    if (pack_record_exists(pending_pack_path(root))) {
        if (auto read = read_pending_pack(root)) pending = std::move(*read);
    }
    std::vector<fs::path> copies;
    if (pending) {
        for (const std::string& name : {pending->transaction, pending->transaction + ".undone"}) {
            if (auto joined = join_managed_path(profile_dir(root), "backups/" + name)) {
                sweep.below.insert(joined->lexically_normal());
                copies.push_back(std::move(*joined));
            }
        }
        add_manifest(pending->manifest, game, placer, copies, sweep);
    }
    if (auto installed = read_installed_pack(root); installed && *installed) {
        add_manifest((*installed)->manifest, game, placer, copies, sweep);
    }

    std::vector<fs::path> found;
    for (const fs::path& folder : sweep.folders) collect(root, folder, false, sweep, found);
    for (const fs::path& folder : sweep.below) collect(root, folder, true, sweep, found);
    for (const fs::path& path : found) {
        if (auto removed = changes.remove(path); !removed) log_skipped(root, path, removed.error().message);
    }
}

}  // namespace veltra::game
