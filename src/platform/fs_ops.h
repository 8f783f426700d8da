#pragma once
// File-system calls the launcher needs beyond std::filesystem: exclusive creation, flushes
// of files and folders, renames that replace or never replace, link-refusing opens, free
// space, and the same within a folder held open. Errors are the system's
// (`std::system_category`, errno values). No open here waits for a FIFO: each is made with
// O_NONBLOCK, so a FIFO fails at once (ENXIO for writing without a reader) or is opened
// without a peer, where a read finds nothing and a write fails with EAGAIN.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/unique_fd.h"

namespace veltra::platform {

template <class T>
using SysResult = tl::expected<T, std::error_code>;

/// The current errno as an error code.
[[nodiscard]] std::error_code last_system_error();

/// True for "disk full" errors (ENOSPC, EDQUOT) of the system or generic category.
[[nodiscard]] bool is_disk_full(const std::error_code& error);

/// True for "no such file or folder" (ENOENT, and ENOTDIR for a file met as a folder).
[[nodiscard]] bool is_not_found(const std::error_code& error);

/// Bytes of the volume holding `path` that this user may use (statvfs: f_bavail * f_frsize).
[[nodiscard]] SysResult<std::uint64_t> available_space(const std::filesystem::path& path);

/// Creates a new file for writing; fails with EEXIST when the name exists (also as a link).
/// Close-on-exec; mode 0666 less the umask.
[[nodiscard]] SysResult<UniqueFd> create_exclusive(const std::filesystem::path& path);

/// Opens an existing regular file for reading (links followed), close-on-exec. Anything else
/// is refused without blocking: a folder with EISDIR, a FIFO, socket or device with EINVAL.
[[nodiscard]] SysResult<UniqueFd> open_for_reading(const std::filesystem::path& path);

/// Opens with `flags` (O_RDONLY, O_WRONLY | O_CREAT, ...) plus O_NOFOLLOW | O_CLOEXEC: a
/// link as the last component fails with ELOOP (`is_link_refused`). Folders above are
/// resolved as usual; check them with `entry_status_no_follow`.
[[nodiscard]] SysResult<UniqueFd> open_no_follow(const std::filesystem::path& path, int flags,
                                                 mode_t mode = 0666);

/// `open_no_follow` of `name` in the open folder `folder`.
[[nodiscard]] SysResult<UniqueFd> open_no_follow_at(int folder, const std::string& name, int flags,
                                                    mode_t mode = 0666);

/// Opens `relative` below the folder `root` without passing through any link and without
/// leaving `root` (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; where the kernel or a
/// sandbox refuses it, folder by folder with O_NOFOLLOW). `root` itself may be reached
/// through links; a link, "..", or an absolute `relative` fails with ELOOP or EXDEV
/// (`is_link_refused`). A mount point on the way is crossed, as by a path.
/// Unlike a check before opening, this leaves no moment in which a link could be slipped in.
[[nodiscard]] SysResult<UniqueFd> open_beneath(const std::filesystem::path& root,
                                               const std::filesystem::path& relative, int flags,
                                               mode_t mode = 0666);

namespace detail {
/// The way `open_beneath` works where openat2 is refused: folder by folder from the open
/// folder `root_fd`, each step with O_NOFOLLOW. Declared here for its tests.
[[nodiscard]] SysResult<UniqueFd> open_beneath_by_steps(int root_fd,
                                                        const std::filesystem::path& relative,
                                                        int flags, mode_t mode);

/// Whether openat2 was found refused whatever it is asked (a kernel without it, a filter),
/// so that the anchored opens now walk without asking it. For the tests.
[[nodiscard]] bool openat2_refused_for_good();
}  // namespace detail

/// Creates the missing folders of `relative` below the folder `root`, one by one, never
/// passing through a link and never leaving `root` (which itself may be reached through
/// links): a link on the way fails with ELOOP (`is_link_refused`), a file with ENOTDIR, "..",
/// or an absolute `relative` with EXDEV. Existing folders are fine.
[[nodiscard]] SysResult<void> create_folders_beneath(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative);

/// True when `open_no_follow`, `open_beneath` or `create_folders_beneath` failed because of a
/// link on the way.
[[nodiscard]] bool is_link_refused(const std::error_code& error);

/// The error of a write that accepted no bytes ("failed to write whole buffer"): no errno
/// says it, and retrying such a write could go on for ever.
[[nodiscard]] std::error_code write_zero_error();

/// Writes every byte, resuming after short writes and interruptions; a write that accepts
/// no bytes ends it with `write_zero_error`.
[[nodiscard]] SysResult<void> write_all(int fd, std::string_view bytes);

/// Reads up to `buffer.size()` bytes; 0 at the end of the file. Retries interruptions.
[[nodiscard]] SysResult<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);

/// Flushes the file's data and metadata to the disk (fsync).
[[nodiscard]] SysResult<void> sync_file(int fd);

/// Flushes a folder's entries (the result of a rename or creation) to the disk. File
/// systems that cannot flush folders are not an error.
[[nodiscard]] SysResult<void> sync_directory(const std::filesystem::path& folder);

/// Renames in one step, replacing an existing `to` (rename). Never copies across volumes.
[[nodiscard]] SysResult<void> replace_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

/// Renames in one step; fails with EEXIST when `to` exists (renameat2 RENAME_NOREPLACE, or
/// link and unlink of a file where the file system or a sandbox refuses the flag). Never
/// copies across volumes (EXDEV).
[[nodiscard]] SysResult<void> rename_no_replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

/// Removes a file or a link (not what it points to); a missing entry is success.
[[nodiscard]] SysResult<void> remove_file(const std::filesystem::path& path);

/// What `lstat` tells of an entry, the entry itself and never a link's target.
struct EntryStatus {
    bool is_link = false;
    bool is_directory = false;
    bool is_regular_file = false;
    std::uint64_t size = 0;
    std::uint64_t link_count = 0;  // hard links
    std::uint64_t device = 0;      // with `inode`, which file or folder this is
    std::uint64_t inode = 0;
};

/// Whether two statuses are of one file or folder (the same device and inode).
[[nodiscard]] inline bool same_entry(const EntryStatus& a, const EntryStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

/// The entry's status without following a link at its last component; nothing when it
/// does not exist (`is_not_found`).
[[nodiscard]] SysResult<std::optional<EntryStatus>> entry_status_no_follow(
    const std::filesystem::path& path);

/// The status of what `path` names, links followed (stat); a missing entry is an error.
[[nodiscard]] SysResult<EntryStatus> entry_status(const std::filesystem::path& path);

/// The status of an open file (fstat); its `link_count` tells whether another hard link
/// shares the file.
[[nodiscard]] SysResult<EntryStatus> open_file_status(int fd);

// A folder held open, for the `_at` calls below: what they do happens in that folder even
// when its path is swapped for a link meanwhile.

/// The folder at `path` (links followed, as for any path), held open (O_PATH).
[[nodiscard]] SysResult<UniqueFd> open_folder(const std::filesystem::path& path);

/// The folder `relative` below the open folder `root`, reached as `create_folders_beneath`
/// reaches it and with the same errors; a missing folder fails with ENOENT, or with `create`
/// is created (mkdirat). An empty `relative` opens `root` again.
[[nodiscard]] SysResult<UniqueFd> open_folder_beneath(int root,
                                                      const std::filesystem::path& relative,
                                                      bool create);

/// `entry_status_no_follow` of `name` in the open folder `folder`.
[[nodiscard]] SysResult<std::optional<EntryStatus>> entry_status_at(int folder,
                                                                    const std::string& name);

/// `open_for_reading` of `name` in the open folder `folder`, where a link fails with ELOOP.
[[nodiscard]] SysResult<UniqueFd> open_for_reading_at(int folder, const std::string& name);

/// A new file `name` in the open folder `folder`, as `create_exclusive` makes it.
[[nodiscard]] SysResult<UniqueFd> create_exclusive_at(int folder, const std::string& name);

/// `rename_no_replace` from `from_name` in the open folder `from` to `to_name` in `to`; with
/// `replace`, an existing `to_name` is replaced instead (`replace_file`).
[[nodiscard]] SysResult<void> rename_at(int from, const std::string& from_name, int to,
                                        const std::string& to_name, bool replace);

/// Removes the file or link `name` in the open folder `folder` (unlinkat), never what a link
/// points to; with `empty_folder`, the empty folder `name` instead. A missing one is success.
[[nodiscard]] SysResult<void> remove_file_at(int folder, const std::string& name,
                                             bool empty_folder = false);

/// Makes the folder `name` in the open folder `folder` (mkdirat, mode 0777 less the umask);
/// fails with EEXIST when the name exists.
[[nodiscard]] SysResult<void> create_folder_at(int folder, const std::string& name);

/// Removes the empty folder `name` in the open folder `parent` when it is the folder open as
/// `held`; anything else at the name (another folder, a link, a file) stays, and nothing there
/// is no failure. A folder that is not empty fails with ENOTEMPTY and keeps its name. The folder
/// is moved to a fresh name beneath `parent` and compared there before it is removed, so a
/// folder exchanged in for it by name meanwhile is put back, never removed; a volume that
/// cannot rename without replacing keeps the folder (EPERM).
[[nodiscard]] SysResult<void> remove_held_folder_at(int parent, const std::string& name, int held);

/// `sync_directory` of the open folder `folder`.
[[nodiscard]] SysResult<void> sync_folder(int folder);

/// `available_space` of the volume holding the open file or folder `fd` (fstatvfs).
[[nodiscard]] SysResult<std::uint64_t> available_space_at(int fd);

/// The absolute path by which the system names the open file or folder `fd` now, every link
/// on the way resolved (/proc/self/fd): the place it holds, whatever its old path leads to.
[[nodiscard]] SysResult<std::filesystem::path> path_of_open(int fd);

}  // namespace veltra::platform
