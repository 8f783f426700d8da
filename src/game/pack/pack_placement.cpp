/*
 * Maps a pack path to the spelling it has on disk, building the result segment by segment. Each
 * segment after the first is looked up in the folder placed so far, and the folder listings are
 * kept in the placer, so later paths in the same folder reuse them.
 */
#include "game/pack/pack_placement.h"

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/pack/manifest_rules.h"
#include "platform/folder_entries.h"

namespace veltra::game {
namespace fs = std::filesystem;

PackPlacer::PackPlacer(const RootAnchor& root, fs::path game_directory)
    : root_(root), game_directory_(std::move(game_directory)) {}

GameResult<bool> PackPlacer::exists(const fs::path& path) const {
    auto status = root_.status(path);
    if (!status) return fail(status.error());
    return status->has_value();
}

GameResult<std::string> PackPlacer::place(std::string_view path) {
    if (auto valid = validate_relative_path(path); !valid) return fail(valid.error());
    std::string placed;
    std::size_t start = 0;
    // With "a/b" (size 3) `start` goes 0, 2, 4: the last segment ends at the size, and the step
    // past it ends the loop.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        std::string name(segment);
        if (placed.empty()) {
            name = pack_path_key(segment);
        } else {
            // An exact spelling wins over a key match, which matters when a folder holds two names
            // that differ only in case.
            auto present = exists(game_directory_ / placed / name);
            if (!present) return fail(present.error());
            if (!*present) {
                auto listing = listing_of(placed);
                if (!listing) return fail(listing.error());
                if (const auto found = (*listing)->find(pack_path_key(segment)); found != (*listing)->end()) {
                    name = found->second;
                }
            }
        }
        if (!placed.empty()) placed += '/';
        placed += name;
        start = slash + 1;
    }
    // The joined path is dropped; the call is made for its refusals, now that the final spelling
    // is known.
    if (auto joined = root_.join(game_directory_, placed); !joined) return fail(joined.error());
    return placed;
}

GameResult<const std::map<std::string, std::string>*> PackPlacer::listing_of(const std::string& placed_folder) {
    if (const auto known = listings_.find(placed_folder); known != listings_.end()) return &known->second;
    std::map<std::string, std::string> names;
    const fs::path folder = game_directory_ / placed_folder;
    auto status = root_.status(folder);
    if (!status) return fail(status.error());
    // A folder that is missing or not a directory gets an empty listing, so names below it stay as
    // written.
    if (*status && (**status).is_directory) {
        auto opened = root_.open_folder(folder, false);
        if (!opened) return fail(opened.error());
        auto listed = platform::list_folder(opened->get());
        if (!listed) return fail(io_error_to_game_error(listed.error()));
        for (const platform::FolderEntry& entry : *listed) {
            names.try_emplace(pack_path_key(entry.name), entry.name);
        }
    }
    // The pointer stays good while further folders are added, because inserting into a std::map
    // does not move its elements.
    return &listings_.emplace(placed_folder, std::move(names)).first->second;
}

}  // namespace veltra::game
