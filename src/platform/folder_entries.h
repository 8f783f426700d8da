#pragma once
// The listing of a folder held open (`open_folder`, `open_folder_beneath`): each entry with its
// own status, looked at through the folder's descriptor. Whatever becomes of the folder's path
// meanwhile (a swap for a link included), the listing stays in the folder that was opened.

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

/// Every entry of the open folder `folder` but "." and "..", each looked at through the same
/// descriptor. An entry gone between the listing and its look is left out.
[[nodiscard]] SysResult<std::vector<FolderEntry>> list_folder(int folder);

}  // namespace veltra::platform
