#pragma once
// Where a pack path lives in the game directory. The game reads lower-case folders, and a
// pack written for a case-blind file system names one file in several spellings: the first
// segment is placed in its lower-case form (mods, config, ...), every further segment takes
// the name of an existing entry with the same path key, else the name as written. So an old
// Mods/A.jar and a new mods/a.jar are one file, never two.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "game/error.h"
#include "game/files/root_anchor.h"

namespace veltra::game {

/// Places the paths of one pack under one game directory below the game root held open,
/// reading each folder's listing once: the listings are taken as they are at the first look,
/// so place every path of a run before changing the folders. Every folder is looked at and
/// listed from the root one name at a time, never through a link.
class PackPlacer {
public:
    /// `root` outlives the placer.
    PackPlacer(const RootAnchor& root, std::filesystem::path game_directory);
    /// The placed relative path ("/" between segments) of a valid pack path under the game
    /// directory, after `validate_relative_path`; a link on the way to it or at it is the link
    /// refusal, as the guarded join words it. Listing a folder that cannot be read is "Ошибка
    /// файлов: ...".
    [[nodiscard]] GameResult<std::string> place(std::string_view path);

private:
    [[nodiscard]] GameResult<const std::map<std::string, std::string>*> listing_of(const std::string& placed_folder);
    [[nodiscard]] GameResult<bool> exists(const std::filesystem::path& path) const;
    const RootAnchor& root_;
    std::filesystem::path game_directory_;
    /// placed folder → path key → the existing entry's name (the first in listing order)
    std::map<std::string, std::map<std::string, std::string>> listings_;
};

}  // namespace veltra::game
