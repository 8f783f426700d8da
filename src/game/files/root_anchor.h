#pragma once
// The game root held open: the one anchor from which a road reaches every file below the root,
// one name at a time and never through a link, so a folder swapped for a link between a look
// and a change can lead neither outside the root nor to another place inside it. Paths stay
// the roads' language: each is a path below `path()`, turned here into descriptor steps.
// A mount point on the way (a folder bind-mounted into game/config) is crossed as a path
// crosses it, by the one-call open and the folder-by-folder walk alike: only someone who may
// mount can put one there, and the player's own mounts must keep working.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/error.h"
#include "platform/fs_ops.h"
#include "platform/unique_fd.h"
#include "support/cancel.h"

namespace veltra::game {

/// A path below the root split into the folder it lies in, held open, and its last name.
struct RootEntry {
    platform::UniqueFd folder;
    std::string name;
};

class RootAnchor {
public:
    RootAnchor(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// The root's descriptor (O_PATH), for the `_at` calls of `platform`.
    [[nodiscard]] int fd() const { return fd_.get(); }

    /// `path` relative to the root, compared as written: `Invalid` "Путь выходит за папку
    /// профиля." for a path that does not lie below it. The root itself is the empty path.
    [[nodiscard]] GameResult<std::filesystem::path> relative(const std::filesystem::path& path) const;

    /// The folder `folder` (below the root or the root itself) held open, reached from the root
    /// one name at a time without following a link; with `create`, missing folders are made on
    /// the way. A link on the way is the link refusal; a missing folder, or a file in its place,
    /// is an I/O error.
    [[nodiscard]] GameResult<platform::UniqueFd> open_folder(const std::filesystem::path& folder, bool create) const;

    /// The same as the system sees it (`platform::is_link_refused`, `platform::is_not_found`),
    /// for a caller that tells those apart; `folder` is relative to the root.
    [[nodiscard]] platform::SysResult<platform::UniqueFd> open_relative_folder(const std::filesystem::path& folder,
                                                                               bool create) const;

    /// The folder holding `path`, opened as `open_folder` does, and `path`'s last name.
    [[nodiscard]] GameResult<RootEntry> entry(const std::filesystem::path& path, bool create) const;

    /// The same without creating; nothing when a folder on the way is missing.
    [[nodiscard]] GameResult<std::optional<RootEntry>> find(const std::filesystem::path& path) const;

    /// What stands at `path`, itself and never a link's target; nothing when it or a folder on
    /// the way is missing. A link on the way is the link refusal.
    [[nodiscard]] GameResult<std::optional<platform::EntryStatus>> status(const std::filesystem::path& path) const;

    /// The regular file at `path` opened for reading; a link at its name or on the way is the
    /// link refusal, anything but a regular file an I/O error.
    [[nodiscard]] GameResult<platform::UniqueFd> open_for_reading(const std::filesystem::path& path) const;

    /// The folder `folder` (below the root or the root itself) held open as an anchor of its
    /// own, reached as `open_folder` reaches it: a road that works on many files below one
    /// folder reaches each from there instead of from the root.
    [[nodiscard]] GameResult<RootAnchor> folder_anchor(const std::filesystem::path& folder, bool create) const;

    /// Nothing when the path of `held` (a folder below the root held open) still leads from the
    /// root, without a link, to the folder `held` holds: for a folder whose path something else
    /// goes by. A link on the way, or another folder in its place, is the link refusal; nothing
    /// there an I/O error.
    [[nodiscard]] GameResult<void> leads_to(const RootAnchor& held) const;

    /// `join_managed_path` below the root: `folder` (below the root or the root itself) joined
    /// with the validated `relative`, once a look from the root, one name at a time, found no
    /// link on the way nor at the last name (missing ones are accepted): a link is the link
    /// refusal. What is then done at the path is done from the root again.
    [[nodiscard]] GameResult<std::filesystem::path> join(const std::filesystem::path& folder,
                                                         std::string_view relative) const;

private:
    /// `relative` of a path that names a file below the root.
    [[nodiscard]] GameResult<std::filesystem::path> relative_file(const std::filesystem::path& path) const;

    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

/// Opens the existing folder `root` (folders above it may be links, the root itself not),
/// kept in its normal form (`normal_path_form`).
[[nodiscard]] GameResult<RootAnchor> open_root_anchor(const std::filesystem::path& root);

/// The same, its path the one the system resolves the folder held to (every link above it
/// resolved): for a road whose paths are handed to programs that take them as the root's final
/// ones.
[[nodiscard]] GameResult<RootAnchor> open_resolved_root_anchor(const std::filesystem::path& root);

}  // namespace veltra::game
