#include "game/pack/pack_temporaries.h"

#include <chrono>
#include <map>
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
#include "game/pack/pack_undo.h"
#include "platform/fs_ops.h"
#include "platform/process_info.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSweepStage = "pack.temporary_skipped";

void log_skipped(const fs::path& root, const fs::path& path, const std::string& what) {
    record_diagnostic(root, kSweepStage, nlohmann::json{{"path", path_to_utf8(path)}, {"error", what}});
}

// Which leftovers a folder is swept of, and whether its subfolders are too.
struct Swept {
    bool writers = false;  ///< the atomic writer's temporaries
    bool staging = false;  ///< the add-on installer's, when staged before `Sweep::staged_before`
    bool below = false;
};

// The folders to sweep and the places that stay whatever their names.
struct Sweep {
    std::map<fs::path, Swept> folders;
    std::set<fs::path> kept;
    fs::file_time_type staged_before;
};

bool leftover(const fs::directory_entry& entry, const Swept& swept, const Sweep& sweep) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (swept.writers && is_writer_temporary(name)) return true;
    if (!swept.staging || !is_addon_staging_file_name(name)) return false;
    std::error_code ec;
    const fs::file_time_type written = entry.last_write_time(ec);
    return !ec && written < sweep.staged_before;
}

// Lists `folder` (and with `below` its subfolders, never through a link); what cannot be
// listed is logged and passed over.
void collect(const fs::path& root, const fs::path& folder, const Swept& swept, const Sweep& sweep,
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
            if (swept.below) subfolders.push_back(path);
        } else if (fs::is_regular_file(status) && leftover(*it, swept, sweep) &&
                   !sweep.kept.contains(path.lexically_normal())) {
            found.push_back(path);
        }
    }
    if (ec) log_skipped(root, folder, ec.message());
    for (const fs::path& subfolder : subfolders) collect(root, subfolder, swept, sweep, found);
}

// The destinations of `manifest` and their saved and moved-aside copies stay; the folders of
// the destinations are swept. A destination that cannot be placed (a folder on the way that
// cannot be listed, or a link) is logged and passed over.
void add_manifest(const fs::path& root, const PackManifest& manifest, PackPlacer& placer,
                  const std::vector<fs::path>& copies, Sweep& sweep) {
    const fs::path game = game_dir(root);
    for (const PackFile& file : manifest.files) {
        if (auto placed = placer.place(file.path)) {
            const fs::path destination = (game / *placed).lexically_normal();
            sweep.folders[destination.parent_path()].writers = true;
            sweep.kept.insert(destination);
        } else {
            log_skipped(root, game / file.path, placed.error().message);
        }
        for (const fs::path& folder : copies) {
            if (auto copy = join_managed_path(folder, file.path)) sweep.kept.insert(copy->lexically_normal());
        }
    }
}

// The transaction's folders in backups/: its saved copies and every aside folder of its undo.
std::vector<fs::path> transaction_folders(const fs::path& root, const std::string& transaction) {
    std::vector<std::string> names{transaction};
    std::error_code ec;
    const fs::path backups = profile_dir(root) / "backups";
    fs::directory_iterator it(backups, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (is_undone_folder_name(transaction, name)) names.push_back(name);
    }
    if (ec && !platform::is_not_found(ec)) log_skipped(root, backups, ec.message());
    std::vector<fs::path> folders;
    for (const std::string& name : names) {
        if (auto joined = join_managed_path(profile_dir(root), "backups/" + name)) {
            folders.push_back(std::move(*joined));
        }
    }
    return folders;
}

}  // namespace

bool is_writer_temporary(std::string_view name) { return temporary_file_base(name).has_value(); }

void remove_pack_temporaries(const fs::path& root, PackFileChanges& changes,
                             fs::file_time_type launcher_started) {
    Sweep sweep;
    sweep.staged_before = launcher_started;
    sweep.folders[pack_cache_dir(root).lexically_normal()].writers = true;
    sweep.folders[profile_dir(root).lexically_normal()].writers = true;
    const fs::path game = game_dir(root);
    for (const std::string_view folder : kAddonStagingFolders) {
        sweep.folders[(game / folder).lexically_normal()].staging = true;
    }
    PackPlacer placer(game);
    std::optional<PendingPackInstall> pending;
    if (pack_record_exists(pending_pack_path(root))) {
        if (auto read = read_pending_pack(root)) pending = std::move(*read);
    }
    std::vector<fs::path> copies;
    if (pending) {
        copies = transaction_folders(root, pending->transaction);
        for (const fs::path& folder : copies) {
            sweep.folders[folder.lexically_normal()] = {true, false, true};
        }
        add_manifest(root, pending->manifest, placer, copies, sweep);
    }
    if (auto installed = read_installed_pack(root); installed && *installed) {
        add_manifest(root, (*installed)->manifest, placer, copies, sweep);
    }

    std::vector<fs::path> found;
    for (const auto& [folder, swept] : sweep.folders) collect(root, folder, swept, sweep, found);
    for (const fs::path& path : found) {
        if (auto removed = changes.remove(path); !removed) log_skipped(root, path, removed.error().message);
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
