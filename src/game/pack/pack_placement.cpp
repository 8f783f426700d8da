#include "game/pack/pack_placement.h"

#include <system_error>

#include "game/errors.h"
#include "game/files/paths.h"
#include "game/pack/manifest_rules.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<std::string> place_pack_path(const fs::path& game_directory, std::string_view path) {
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
            const fs::path folder = game_directory / placed;
            std::error_code ignored;
            const bool folder_exists = fs::is_directory(fs::symlink_status(folder, ignored));
            if (folder_exists && !fs::exists(fs::symlink_status(folder / name, ignored))) {
                std::error_code ec;
                const std::string key = pack_path_key(segment);
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                    std::string existing = path_to_utf8(it->path().filename());
                    if (pack_path_key(existing) == key) {
                        name = std::move(existing);
                        break;
                    }
                }
                if (ec) return fail(io_error_to_game_error(ec));
            }
        }
        if (!placed.empty()) placed += '/';
        placed += name;
        start = slash + 1;
    }
    if (auto joined = join_managed_path(game_directory, placed); !joined) return fail(joined.error());
    return placed;
}

}  // namespace veltra::game
