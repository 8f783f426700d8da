/*
 * Reads and writes files below the state folder, and refuses with a readable reason when something
 * unexpected stands in the way. open_state_file and replace_state_file both have open_state_parent
 * walk down to the holding folder, then reach the file by name from that open folder.
 * read_state_file builds on the first, write_fresh_state_files on the second. When nothing is to
 * be created, a missing file is no failure but an empty optional.
 */
#include "devserver/state_file.h"

#include "game/files/json_file.h"
#include "platform/fs_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace veltra::devserver {
namespace {

std::string state_entry_kind(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "of an unknown kind";
}

std::string system_text(int error) {
    return std::generic_category().message(error);
}

/// The refusal of a file that a system call just failed to read.
StateRefusal unreadable(const std::filesystem::path& file) {
    // Saved first, because building the strings below may change errno; a caller must likewise
    // make no other call between the failure and this one.
    const int error = errno;
    return {file, "cannot be read: " + system_text(error)};
}

/// The refusal of an entry that is not what the world wants there (a folder or a regular file).
StateRefusal wrong_kind(const std::filesystem::path& entry, mode_t mode, bool folder) {
    return {entry,
            "is " + state_entry_kind(mode) + ", not " + (folder ? "a folder" : "a regular file")};
}

/// Why opening the entry `name` of the open folder `at` failed with `error`: what the entry is
/// when it is not the kind wanted, else the system's error.
StateRefusal refused_open(int at, const std::string& name, const std::filesystem::path& entry,
                          bool folder, int error) {
    struct stat status {};
    // A link stopped by O_NOFOLLOW gives an error text about too many links; this look turns it
    // into "is a symbolic link, not a regular file". The open's own error comes in as an argument
    // because this call may overwrite errno.
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))) {
        return wrong_kind(entry, status.st_mode, folder);
    }
    return {entry, "cannot be opened: " + system_text(error)};
}

// O_NOFOLLOW covers the last component only, so `name` must be a single one; that is why folders
// are opened one by one. On failure errno is left for the caller.
int open_at(int at, const std::string& name, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/// The folder that holds a file of the state folder, and the file's name in it.
struct StateParent {
    // Later calls go through this descriptor, so they stay in the folder that was opened even if
    // its path is renamed meanwhile; `path` serves the messages only.
    platform::UniqueFd folder;
    std::filesystem::path path;
    std::string name;

    [[nodiscard]] std::filesystem::path file() const { return path / name; }
    /// What stands at the file's name, when it is no regular file, looked at without opening it.
    [[nodiscard]] std::optional<StateRefusal> wrong_entry() const {
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISREG(status.st_mode)) {
            return std::nullopt;
        }
        return wrong_kind(file(), status.st_mode, false);
    }
};

/// Walks from the state folder to the folder that holds `relative`, each step opened without
/// following a link, making missing folders when `create`. Nothing when one is missing.
Result<std::optional<StateParent>, StateRefusal> open_state_parent(
    const std::filesystem::path& state_dir, const std::filesystem::path& relative, bool create) {
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(state_dir, ignored);
    }
    int root = -1;
    do {
        // No O_NOFOLLOW here: the state folder itself may be a link, the entries below it may not.
        root = ::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (root < 0 && errno == EINTR);
    const int root_error = errno;
    if (root < 0 && root_error == ENOENT && !create) return std::optional<StateParent>();
    if (root < 0)
        return fail(StateRefusal{state_dir, "cannot be opened: " + system_text(root_error)});
    StateParent parent{platform::UniqueFd(root), state_dir, {}};
    std::vector<std::string> names;
    for (const auto& part : relative) names.push_back(part.string());
    // Stops before the last part, the file's name: for "skins/a.png" only "skins" is opened.
    // `relative` needs at least one part, since back() below is undefined on an empty list.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string& name = names[i];
        // EEXIST passes even when a file or a link has the name, because the open below insists on
        // a folder.
        if (create && ::mkdirat(parent.folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            return fail(StateRefusal{parent.path / name, "cannot be made: " + system_text(error)});
        }
        const int next = open_at(parent.folder.get(), name, O_RDONLY | O_DIRECTORY);
        const int error = errno;
        if (next < 0 && error == ENOENT && !create) return std::optional<StateParent>();
        if (next < 0) {
            return fail(refused_open(parent.folder.get(), name, parent.path / name, true, error));
        }
        parent.folder.reset(next);
        parent.path /= name;
    }
    parent.name = names.back();
    return std::optional<StateParent>(std::move(parent));
}

}  // namespace

// The text continues a sentence that already names `file`. If the file itself is at fault it reads
// "is a folder, not a regular file"; if a parent is, "is refused: /state/skins is a regular file,
// not a folder".
std::string StateRefusal::following(const std::filesystem::path& file) const {
    return entry == file ? fault : "is refused: " + entry.string() + " " + fault;
}

Result<std::optional<platform::UniqueFd>, StateRefusal> open_state_file(
    const std::filesystem::path& state_dir, const std::filesystem::path& relative, int flags) {
    auto parent = open_state_parent(state_dir, relative, (flags & O_CREAT) != 0);
    if (!parent) return fail(std::move(parent.error()));
    if (!*parent) return std::optional<platform::UniqueFd>();
    const int at = (*parent)->folder.get();
    const std::string& name = (*parent)->name;
    const std::filesystem::path file = (*parent)->file();
    // A look before opening spares a device the open; the look after it is the one that counts.
    if (auto wrong = (*parent)->wrong_entry()) return fail(std::move(*wrong));
    // O_NONBLOCK: opening a FIFO must not wait for a writer or a reader.
    const int fd = open_at(at, name, flags | O_NONBLOCK, 0600);
    const int error = errno;
    if (fd < 0 && error == ENOENT && (flags & O_CREAT) == 0) {
        return std::optional<platform::UniqueFd>();
    }
    if (fd < 0) return fail(refused_open(at, name, file, false, error));
    platform::UniqueFd opened(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(unreadable(file));
    if (!S_ISREG(status.st_mode)) return fail(wrong_kind(file, status.st_mode, false));
    // O_RDONLY is zero on Linux and cannot be tested as a bit, hence the mask.
    if ((flags & O_ACCMODE) != O_RDONLY && status.st_nlink > 1) {
        return fail(
            StateRefusal{file, "has " + std::to_string(status.st_nlink) +
                                   " names (hard links), and writing it would change the others"});
    }
    return std::optional<platform::UniqueFd>(std::move(opened));
}

Result<std::optional<std::string>, StateRefusal> read_state_file(
    const std::filesystem::path& state_dir, const std::filesystem::path& relative,
    std::uint64_t max_bytes) {
    auto opened = open_state_file(state_dir, relative, O_RDONLY);
    if (!opened) return fail(std::move(opened.error()));
    if (!*opened) return std::optional<std::string>();
    const int fd = (*opened)->get();
    const std::filesystem::path file = state_dir / relative;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(unreadable(file));
    const std::string cap = "the " + std::to_string(max_bytes) + " bytes the world reads";
    // With a cap of 1000, a file of 1200 bytes is refused here with its size, and one of exactly
    // 1000 passes. The capped read below covers growth after this look.
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
        return fail(StateRefusal{
            file, "is " + std::to_string(status.st_size) + " bytes, more than " + cap});
    }
    auto bytes = game::read_capped(fd, max_bytes);
    if (!bytes) return fail(StateRefusal{file, "cannot be read: " + bytes.error().message()});
    if (!*bytes) return fail(StateRefusal{file, "grew past " + cap + " while it was read"});
    return std::move(*bytes);
}

// Writes a neighbouring file and renames it into place, so a reader finds either the old content
// or the new, never a part. The name then refers to a new file, so hard links need no check: other
// names keep the old content.
Result<void, StateRefusal> replace_state_file(const std::filesystem::path& state_dir,
                                              const std::filesystem::path& relative,
                                              std::string_view bytes, bool flush) {
    auto parent = open_state_parent(state_dir, relative, true);
    if (!parent) return fail(std::move(parent.error()));
    const int at = (*parent)->folder.get();
    const std::string& name = (*parent)->name;
    const std::filesystem::path file = (*parent)->file();
    if (auto wrong = (*parent)->wrong_entry()) return fail(std::move(*wrong));
    // Whatever is at the temporary name goes first: opening a FIFO there would hold the write
    // for good.
    const std::string temporary = name + ".new";
    ::unlinkat(at, temporary.c_str(), 0);
    // O_EXCL insists on a new file. If the unlink could not clear the name, say because a folder
    // has it, this fails and refused_open tells what is there.
    const int fd = open_at(at, temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int error = errno;
    if (fd < 0) return fail(refused_open(at, temporary, (*parent)->path / temporary, false, error));
    platform::UniqueFd written(fd);
    auto done = platform::write_all(fd, bytes);
    if (done && flush) done = platform::sync_file(fd);
    // Closed by hand before the rename, because close can still report a failed write; release()
    // gives up ownership so that the descriptor is not closed twice.
    if (done && ::close(written.release()) != 0) {
        done = tl::unexpected(platform::last_system_error());
    }
    if (done && ::renameat(at, temporary.c_str(), at, name.c_str()) != 0) {
        done = tl::unexpected(platform::last_system_error());
    }
    // The rename did not happen, so the old file is still whole; only the temporary one has to go.
    if (!done) {
        ::unlinkat(at, temporary.c_str(), 0);
        return fail(StateRefusal{file, "cannot be written: " + system_text(done.error().value())});
    }
    return {};
}

Result<void, std::string> write_fresh_state_files(
    const std::filesystem::path& state_dir, const std::filesystem::path& folder,
    const std::vector<std::pair<std::string, std::string>>& files, std::string_view what) {
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path relative = folder / name;
        // Not flushed to disk, and the first refusal ends the loop: files written before it stay
        // in place.
        auto written = replace_state_file(state_dir, relative, bytes, false);
        if (!written) {
            const std::filesystem::path file = state_dir / relative;
            return fail("the " + std::string(what) + " " + file.string() + " " +
                        written.error().following(file) + "; move it away to start the world");
        }
    }
    return {};
}

}  // namespace veltra::devserver
