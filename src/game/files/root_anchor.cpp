#include "game/files/root_anchor.h"

#include <fcntl.h>

#include "game/errors.h"
#include "game/files/paths.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

GameError folder_error(const std::error_code& error) {
    if (platform::is_link_refused(error)) return link_in_managed_folder_error();
    return io_error_to_game_error(error);
}

}  // namespace

GameResult<fs::path> RootAnchor::relative(const fs::path& path) const {
    const fs::path relative = path.lexically_relative(path_);
    if (relative.empty() || *relative.begin() == "..") {
        return fail(invalid("Путь выходит за папку профиля."));
    }
    return relative == "." ? fs::path() : relative;
}

platform::SysResult<platform::UniqueFd> RootAnchor::open_relative_folder(const fs::path& folder, bool create) const {
    return platform::open_folder_beneath(fd_.get(), folder, create);
}

GameResult<platform::UniqueFd> RootAnchor::open_folder(const fs::path& folder, bool create) const {
    auto relative_folder = relative(folder);
    if (!relative_folder) return fail(relative_folder.error());
    auto fd = open_relative_folder(*relative_folder, create);
    if (!fd) return fail(folder_error(fd.error()));
    return std::move(*fd);
}

GameResult<fs::path> RootAnchor::relative_file(const fs::path& path) const {
    auto relative_path = relative(path);
    if (!relative_path) return fail(relative_path.error());
    if (relative_path->empty() || !relative_path->has_filename()) {
        return fail(invalid("Недопустимый относительный путь."));
    }
    return relative_path;
}

GameResult<RootEntry> RootAnchor::entry(const fs::path& path, bool create) const {
    auto relative_path = relative_file(path);
    if (!relative_path) return fail(relative_path.error());
    auto folder = open_relative_folder(relative_path->parent_path(), create);
    if (!folder) return fail(folder_error(folder.error()));
    return RootEntry{std::move(*folder), relative_path->filename().string()};
}

GameResult<std::optional<RootEntry>> RootAnchor::find(const fs::path& path) const {
    auto relative_path = relative_file(path);
    if (!relative_path) return fail(relative_path.error());
    auto folder = open_relative_folder(relative_path->parent_path(), false);
    if (!folder) {
        // A folder missing on the way, or a file in its place: nothing stands at `path`.
        if (platform::is_not_found(folder.error())) return std::optional<RootEntry>();
        return fail(folder_error(folder.error()));
    }
    return std::optional<RootEntry>(RootEntry{std::move(*folder), relative_path->filename().string()});
}

GameResult<std::optional<platform::EntryStatus>> RootAnchor::status(const fs::path& path) const {
    auto found = find(path);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<platform::EntryStatus>();
    auto status = platform::entry_status_at((*found)->folder.get(), (*found)->name);
    if (!status) return fail(io_error_to_game_error(status.error()));
    return std::move(*status);
}

GameResult<platform::UniqueFd> RootAnchor::open_for_reading(const fs::path& path) const {
    auto at = entry(path, false);
    if (!at) return fail(at.error());
    auto file = platform::open_for_reading_at(at->folder.get(), at->name);
    if (!file) return fail(folder_error(file.error()));
    return std::move(*file);
}

GameResult<RootAnchor> RootAnchor::folder_anchor(const fs::path& folder, bool create) const {
    auto fd = open_folder(folder, create);
    if (!fd) return fail(fd.error());
    return RootAnchor(normal_path_form(folder), std::move(*fd));
}

GameResult<void> RootAnchor::leads_to(const RootAnchor& held) const {
    auto reached = open_folder(held.path(), false);
    if (!reached) return fail(reached.error());
    auto now = platform::open_file_status(reached->get());
    if (!now) return fail(io_error_to_game_error(now.error()));
    auto kept = platform::open_file_status(held.fd());
    if (!kept) return fail(io_error_to_game_error(kept.error()));
    if (!platform::same_entry(*now, *kept)) return fail(link_in_managed_folder_error());
    return {};
}

GameResult<fs::path> RootAnchor::join(const fs::path& folder, std::string_view relative) const {
    auto validated = validate_relative_path(relative);
    if (!validated) return fail(validated.error());
    fs::path joined = folder / *validated;
    auto seen = status(joined);
    if (!seen) return fail(seen.error());
    if (*seen && (*seen)->is_link) return fail(link_in_managed_folder_error());
    return joined;
}

GameResult<RootAnchor> open_root_anchor(const fs::path& path) {
    // In its normal form the root's last name is the entry itself: the system follows a link
    // named "lnk/" or "lnk/." whatever the flags.
    const fs::path root = normal_path_form(path);
    auto fd = platform::open_no_follow(root, O_PATH | O_DIRECTORY);
    if (!fd) {
        if (auto seen = ensure_no_link_in_path(root); !seen) return fail(seen.error());
        return fail(io_error_to_game_error(fd.error()));
    }
    // O_PATH with O_NOFOLLOW could hold a link itself: only a folder is a root.
    auto status = platform::open_file_status(fd->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!status->is_directory) return fail(link_in_managed_folder_error());
    return RootAnchor(root, std::move(*fd));
}

GameResult<RootAnchor> open_resolved_root_anchor(const fs::path& path) {
    auto anchor = open_root_anchor(path);
    if (!anchor) return fail(anchor.error());
    auto resolved = platform::path_of_open(anchor->fd());
    if (!resolved) return fail(io_error_to_game_error(resolved.error()));
    auto held = anchor->open_folder(anchor->path(), false);
    if (!held) return fail(held.error());
    return RootAnchor(std::move(*resolved), std::move(*held));
}

}  // namespace veltra::game
