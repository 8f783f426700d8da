#pragma once
// A folder worked on through its own descriptor: opened below a root one name at a time
// without passing through a link, listed with each entry's own status, and its entries
// removed by name in that same folder. Whatever becomes of the folder's path afterwards (a
// swap for a link included), every call stays in the folder that was opened.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::platform {

/// One entry of an open folder as `fstatat` without following a link sees it.
struct FolderEntry {
    std::string name;
    bool is_folder = false;                   ///< a folder itself, never a link to one
    bool is_regular_file = false;             ///< a regular file itself, never a link to one
    std::filesystem::file_time_type written;  ///< the last modification
};

/// Opens the folder `relative` below the folder `root` (`root` itself when `relative` is
/// empty) for listing, as `open_beneath` does: `root` may be reached through links, but a
/// link on the way or at the end fails with ELOOP or EXDEV (`is_link_refused`; at the end,
/// on kernels without openat2, with ENOTDIR), a file with ENOTDIR.
[[nodiscard]] SysResult<UniqueFd> open_folder_beneath(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);

/// Opens the folder `name` of the open folder `folder` for listing; a link fails with ELOOP,
/// anything but a folder with ENOTDIR.
[[nodiscard]] SysResult<UniqueFd> open_subfolder(int folder, const std::string& name);

/// Every entry of the open folder `folder` but "." and "..", each looked at through the same
/// descriptor. An entry gone between the listing and its look is left out.
[[nodiscard]] SysResult<std::vector<FolderEntry>> list_folder(int folder);

/// Removes the entry `name` of the open folder `folder` (unlinkat): a file or a link, never
/// what it points to, or with `empty_folder` an empty folder. A missing entry is success.
[[nodiscard]] SysResult<void> remove_folder_entry(int folder, const std::string& name,
                                                  bool empty_folder = false);

}  // namespace veltra::platform
