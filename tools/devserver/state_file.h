#pragma once
// The files of the world's state folder, which anyone may have put things in. Every entry below
// the folder is reached without following a link, each folder on the way must be a folder and
// each file a regular file: anything else is refused and named, so nothing outside the folder
// is read or changed through it. A FIFO is never waited on, and a file too large is refused by
// its size before a byte of it is read.

#include "platform/unique_fd.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::devserver {

/// What stops the world at an entry of its state folder: the entry (the file itself or a
/// folder on the way to it) and what is wrong with it, to follow its path in a sentence ("is a
/// symbolic link, not a folder").
struct StateRefusal {
    std::filesystem::path entry;
    std::string fault;

    /// The refusal following the path of `file` in a sentence: the fault when the entry is
    /// `file` itself, else the entry on the way and its fault ("cannot be reached: /s/accounts
    /// is a symbolic link, not a folder").
    [[nodiscard]] std::string following(const std::filesystem::path& file) const;
};

/// Opens the file `relative` ("accounts/x.json") below the state folder `state_dir` with
/// `flags` (O_RDONLY, O_RDWR | O_CREAT, …) and O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC. The state
/// folder itself may be reached through links; below it, each step is opened without following
/// one. With O_CREAT, missing folders on the way are made and a new file gets mode 0600.
/// Nothing when the file or a folder on the way does not exist (without O_CREAT). Refused: a
/// link, an entry on the way that is no folder, a file that is no regular file, and a file
/// opened for writing that has another name (a hard link), whose other name would change too.
[[nodiscard]] Result<std::optional<platform::UniqueFd>, StateRefusal> open_state_file(
    const std::filesystem::path& state_dir, const std::filesystem::path& relative, int flags);

/// The whole of a state file: nothing when there is none, else its bytes when it is a regular
/// file of at most `max_bytes`.
[[nodiscard]] Result<std::optional<std::string>, StateRefusal> read_state_file(
    const std::filesystem::path& state_dir, const std::filesystem::path& relative,
    std::uint64_t max_bytes);

/// Makes `bytes` the state file `relative` in one step: written into a new file beside it
/// ("<name>.new", whatever stood at that name removed first), flushed to the disk when `flush`,
/// then renamed over it. The file it replaces is never written to; an entry at its name that is
/// no regular file is refused and left as it is.
[[nodiscard]] Result<void, StateRefusal> replace_state_file(const std::filesystem::path& state_dir,
                                                            const std::filesystem::path& relative,
                                                            std::string_view bytes, bool flush);

/// Files the world writes afresh at each start for a person to pick by hand (add-ons, skins):
/// each of `files` (name, bytes) made the state file `folder`/name, in order, not flushed. The
/// first that cannot be written stops the rest with the start's error, naming it as "the
/// `what` <path>" and saying to move it away.
[[nodiscard]] Result<void, std::string> write_fresh_state_files(
    const std::filesystem::path& state_dir, const std::filesystem::path& folder,
    const std::vector<std::pair<std::string, std::string>>& files, std::string_view what);

}  // namespace veltra::devserver
