#include "game/pack/pack_temporaries.h"

#include <optional>
#include <set>
#include <system_error>

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/pack/pack_placement.h"
#include "game/pack/pack_transaction.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kIdDigits = 16;

bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

GameResult<void> remove_in(const fs::path& folder, bool below, PackFileChanges& changes) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return {};
    std::vector<fs::path> found;
    const auto consider = [&](const fs::directory_entry& entry) {
        std::error_code status_error;
        if (entry.is_regular_file(status_error) && !entry.is_symlink(status_error) &&
            is_writer_temporary(entry.path().filename().string())) {
            found.push_back(entry.path());
        }
    };
    if (below) {
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
    }
    if (ec) return fail(io_error_to_game_error(ec));
    for (const fs::path& path : found) {
        if (auto removed = changes.remove(path); !removed) return removed;
    }
    return {};
}

}  // namespace

bool is_writer_temporary(std::string_view name) {
    // "." + at least one character + "-" + the id + ".tmp"
    if (name.size() < 1 + 1 + 1 + kIdDigits + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view rest = name.substr(0, name.size() - kSuffix.size());
    const std::string_view id = rest.substr(rest.size() - kIdDigits);
    return rest[rest.size() - kIdDigits - 1] == '-' && is_lower_hex(id);
}

GameResult<void> remove_pack_temporaries(const fs::path& root, PackFileChanges& changes) {
    std::set<fs::path> folders{pack_cache_dir(root), profile_dir(root)};
    std::optional<fs::path> backups;
    const fs::path game = game_dir(root);
    PackPlacer placer(game);
    const auto add_destinations = [&](const PackManifest& manifest) {
        for (const PackFile& file : manifest.files) {
            if (auto placed = placer.place(file.path)) folders.insert((game / *placed).parent_path());
        }
    };
    if (pack_record_exists(pending_pack_path(root))) {
        if (auto pending = read_pending_pack(root)) {
            add_destinations(pending->manifest);
            if (auto joined = join_managed_path(profile_dir(root), "backups/" + pending->transaction)) {
                backups = std::move(*joined);
            }
        }
    }
    if (auto installed = read_installed_pack(root); installed && *installed) add_destinations((*installed)->manifest);
    for (const fs::path& folder : folders) {
        if (auto removed = remove_in(folder, false, changes); !removed) return removed;
    }
    if (backups) return remove_in(*backups, true, changes);
    return {};
}

}  // namespace veltra::game
