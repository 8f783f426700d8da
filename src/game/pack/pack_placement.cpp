#include "game/pack/pack_placement.h"

#include <system_error>

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/pack/manifest_rules.h"
#include "platform/folder_entries.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

PackPlacer::PackPlacer(fs::path game_directory) : game_directory_(std::move(game_directory)) {}

PackPlacer::PackPlacer(const RootAnchor& root, fs::path game_directory)
    : root_(&root), game_directory_(std::move(game_directory)) {}

GameResult<bool> PackPlacer::exists(const fs::path& path) const {
    if (root_ != nullptr) {
        auto status = root_->status(path);
        if (!status) return fail(status.error());
        return status->has_value();
    }
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

GameResult<std::string> PackPlacer::place(std::string_view path) {
    if (auto valid = validate_relative_path(path); !valid) return fail(valid.error());
    std::string placed;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        std::string name(segment);
        if (placed.empty()) {
            name = pack_path_key(segment);
        } else {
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
    if (auto joined = join_managed_path(game_directory_, placed); !joined) return fail(joined.error());
    return placed;
}

GameResult<const std::map<std::string, std::string>*> PackPlacer::listing_of(const std::string& placed_folder) {
    if (const auto known = listings_.find(placed_folder); known != listings_.end()) return &known->second;
    std::map<std::string, std::string> names;
    const fs::path folder = game_directory_ / placed_folder;
    if (root_ != nullptr) {
        auto status = root_->status(folder);
        if (!status) return fail(status.error());
        if (*status && (**status).is_directory) {
            auto opened = root_->open_folder(folder, false);
            if (!opened) return fail(opened.error());
            auto listed = platform::list_folder(opened->get());
            if (!listed) return fail(io_error_to_game_error(listed.error()));
            for (const platform::FolderEntry& entry : *listed) {
                names.try_emplace(pack_path_key(entry.name), entry.name);
            }
        }
        return &listings_.emplace(placed_folder, std::move(names)).first->second;
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string existing = path_to_utf8(it->path().filename());
            names.try_emplace(pack_path_key(existing), std::move(existing));
        }
        if (ec) return fail(io_error_to_game_error(ec));
    }
    return &listings_.emplace(placed_folder, std::move(names)).first->second;
}

GameResult<std::string> place_pack_path(const fs::path& game_directory, std::string_view path) {
    return PackPlacer(game_directory).place(path);
}

}  // namespace veltra::game
