/*
 * Reaches, reads and removes add-on files below a game root that is held open. The functions for a
 * single file start from find_below, which yields the held parent folder and the last name; the
 * work then goes through that pair instead of walking the path a second time. Results nest an
 * optional inside a GameResult, so a caller first tests for failure and then for absence. Reading
 * is layered: read_plain_file_below takes its descriptor from open_plain_file_below, which looks
 * at the entry before opening it.
 */
#include "addon_archive/below_root.h"

#include "game/errors.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"

namespace veltra::addon_archive {

namespace fs = std::filesystem;
using game::GameResult;

namespace {

// For the raw system error that open_relative_folder gives; in_addon_terms does the same job for
// errors already turned into a GameError.
game::GameError folder_error(const std::error_code& error) {
    if (platform::is_link_refused(error)) return invalid(kLinkRefused);
    return game::io_error_to_game_error(error);
}

/// The folder holding `path`, held open, and `path`'s last name; nothing when a folder on the
/// way is missing.
GameResult<std::optional<game::RootEntry>> find_below(const game::RootAnchor& anchor,
                                                      const fs::path& path) {
    return in_addon_terms(anchor.find(path));
}

/// The link refusal when a link stands at `name` in the open `folder`.
GameResult<void> link_at(int folder, const std::string& name) {
    auto status = platform::entry_status_at(folder, name);
    if (!status) return fail(game::io_error_to_game_error(status.error()));
    // A missing entry, a folder and a regular file pass here; callers that need a certain type
    // test it themselves.
    if (*status && (*status)->is_link) return fail(invalid(kLinkRefused));
    return {};
}

}  // namespace

// The root's link refusal has no kind of its own, so it is recognised by its text. Comparing with
// the message of link_in_managed_folder_error() itself keeps the match intact when that wording
// changes.
game::GameError in_addon_terms(game::GameError error) {
    if (error.kind == game::GameErrorKind::Invalid &&
        error.message == game::link_in_managed_folder_error().message) {
        return invalid(kLinkRefused);
    }
    return error;
}

GameResult<std::optional<game::RootAnchor>> open_root_if_present(const fs::path& root) {
    auto anchor = game::open_root_anchor(root);
    if (anchor) return std::optional<game::RootAnchor>(std::move(*anchor));
    auto status = platform::entry_status_no_follow(game::normal_path_form(root));
    // The look comes only after a failed open. Nothing is returned only when the look succeeds and
    // finds no entry; if the look fails too, or something does stand there, the error of the open
    // is the one reported.
    if (status && !*status) return std::optional<game::RootAnchor>();
    return fail(in_addon_terms(anchor.error()));
}

GameResult<platform::UniqueFd> open_addon_folder(const game::RootAnchor& anchor,
                                                 const fs::path& folder, bool create) {
    return in_addon_terms(anchor.open_folder(folder, create));
}

GameResult<std::optional<platform::UniqueFd>> open_addon_folder_if_present(
    const game::RootAnchor& anchor, const fs::path& folder) {
    auto relative = anchor.relative(folder);
    if (!relative) return fail(relative.error());
    // The relative open is used because it keeps the system error code, which is needed to tell a
    // missing folder from a real failure.
    auto fd = anchor.open_relative_folder(*relative, false);
    if (!fd) {
        if (platform::is_not_found(fd.error())) return std::optional<platform::UniqueFd>();
        return fail(folder_error(fd.error()));
    }
    return std::optional<platform::UniqueFd>(std::move(*fd));
}

GameResult<void> check_plain_path_below(const game::RootAnchor& anchor, const fs::path& path) {
    auto found = find_below(anchor, path);
    if (!found) return fail(found.error());
    // With a folder on the way missing, there is no last name that could be a link, so the path
    // passes.
    if (!*found) return {};
    return link_at((*found)->folder.get(), (*found)->name);
}

GameResult<std::optional<platform::EntryStatus>> plain_file_metadata_below(
    const game::RootAnchor& anchor, const fs::path& path) {
    auto found = find_below(anchor, path);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<platform::EntryStatus>();
    return plain_file_metadata_at((*found)->folder.get(), (*found)->name);
}

GameResult<std::optional<platform::UniqueFd>> open_plain_file_below(const game::RootAnchor& anchor,
                                                                    const fs::path& path) {
    auto found = find_below(anchor, path);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<platform::UniqueFd>();
    auto metadata = plain_file_metadata_at((*found)->folder.get(), (*found)->name);
    if (!metadata) return fail(metadata.error());
    if (!*metadata) return std::optional<platform::UniqueFd>();
    // Opened in the folder just looked in, never following a link: what was looked at is what
    // is read, or the open is refused.
    auto fd = open_regular_file_at((*found)->folder.get(), (*found)->name);
    // A file that vanished after the look ends here as an error, not as the empty result for a
    // missing file.
    if (!fd) return fail(fd.error());
    return std::optional<platform::UniqueFd>(std::move(*fd));
}

GameResult<platform::UniqueFd> open_regular_file_below(const game::RootAnchor& anchor,
                                                       const fs::path& path) {
    auto found = find_below(anchor, path);
    if (!found) return fail(found.error());
    // A missing folder on the way is given the error of a missing file, so callers handle one
    // case.
    if (!*found) return fail(game::os_error(ENOENT));
    // Looked at first for the wording: open_regular_file_at would call a link "not a regular
    // file", while this gives kLinkRefused. A missing name passes here and fails in the open.
    if (auto status = link_at((*found)->folder.get(), (*found)->name); !status)
        return fail(status.error());
    return open_regular_file_at((*found)->folder.get(), (*found)->name);
}

GameResult<std::optional<std::string>> read_plain_file_below(const game::RootAnchor& anchor,
                                                             const fs::path& path,
                                                             std::uint64_t cap,
                                                             std::string_view too_large) {
    auto fd = open_plain_file_below(anchor, path);
    if (!fd) return fail(fd.error());
    if (!*fd) return std::optional<std::string>();
    auto bytes = game::read_capped((*fd)->get(), cap);
    if (!bytes) return fail(game::io_error_to_game_error(bytes.error()));
    // read_capped has three outcomes: an error, nothing when the file exceeds the cap, or the
    // bytes.
    if (!*bytes) return fail(invalid(std::string(too_large)));
    return std::optional<std::string>(std::move(**bytes));
}

GameResult<void> remove_existing_file_below(const game::RootAnchor& anchor, const fs::path& path) {
    auto found = find_below(anchor, path);
    if (!found) return fail(found.error());
    const auto missing = [] { return game::os_error(ENOENT); };
    if (!*found) return fail(missing());
    // The look turns a missing name into a definite ENOENT, whatever the removal itself would
    // report for one.
    auto status = platform::entry_status_at((*found)->folder.get(), (*found)->name);
    if (!status) return fail(game::io_error_to_game_error(status.error()));
    if (!*status) return fail(missing());
    if (auto removed = platform::remove_file_at((*found)->folder.get(), (*found)->name); !removed) {
        return fail(game::io_error_to_game_error(removed.error()));
    }
    return {};
}

}  // namespace veltra::addon_archive
