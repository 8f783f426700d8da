#include "platform/fs_ops.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/random.h"
#include "support/hex.h"

namespace veltra::platform {
namespace {

tl::unexpected<std::error_code> failure() {
    return tl::unexpected(last_system_error());
}

bool is_errno(const std::error_code& error, int value) {
    return (error.category() == std::system_category() ||
            error.category() == std::generic_category()) &&
           error.value() == value;
}

tl::unexpected<std::error_code> error_of(int value) {
    return tl::unexpected(std::error_code(value, std::system_category()));
}

// The answers of a newer call (openat2, renameat2 with a flag) that speak of the names on the
// path: the older way would meet the same there, so they are the answer. Any other refusal may
// be about the call itself: a kernel without it (ENOSYS), a file system without the flag
// (EINVAL), or a sandbox's filter, which answers what its author chose (EPERM, EACCES,
// EINVAL, E2BIG...). The older way is then taken, and it meets a refusal that was the path's
// after all in its place: a folder without search permission refuses the walk's step into it
// with the same EACCES, an immutable file its open with the same EPERM.
bool is_path_answer(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case EXDEV:
        case EEXIST:
        case EISDIR:
        case ENAMETOOLONG:
            return true;
        default:
            return false;
    }
}

// `path` relative to the open folder `at`, or to the working folder with AT_FDCWD. Always with
// O_NONBLOCK: the launcher opens only files and folders, and a FIFO someone put in their place
// must not hold the opener (nor a later read or write) until a peer appears; a regular file
// or a folder ignores the flag.
SysResult<UniqueFd> open_retrying(int at, const char* path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::openat(at, path, flags | O_NONBLOCK, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return failure();
    }
}

SysResult<UniqueFd> open_retrying(const char* path, int flags, mode_t mode) {
    return open_retrying(AT_FDCWD, path, flags, mode);
}

// The open file when it is a regular one: a folder is refused with EISDIR, anything else but
// a regular file with EINVAL.
SysResult<UniqueFd> regular_file_only(SysResult<UniqueFd> fd) {
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return failure();
    if (S_ISDIR(st.st_mode)) return error_of(EISDIR);
    if (!S_ISREG(st.st_mode)) return error_of(EINVAL);
    return fd;
}

std::uint64_t space_of(const struct statvfs& info) {
    const std::uint64_t blocks = info.f_bavail;
    const std::uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * block_size;
}

// Flushes the folder open as `folder` (which may be a descriptor for reading it).
SysResult<void> sync_opened_folder(SysResult<UniqueFd> folder) {
    if (!folder) return tl::unexpected(folder.error());
    auto synced = sync_file(folder->get());
    if (!synced && (is_errno(synced.error(), EINVAL) || is_errno(synced.error(), EROFS))) {
        return {};  // this file system keeps no separate folder data to flush
    }
    return synced;
}

EntryStatus status_of(const struct stat& st) {
    EntryStatus status;
    status.is_link = S_ISLNK(st.st_mode);
    status.is_directory = S_ISDIR(st.st_mode);
    status.is_regular_file = S_ISREG(st.st_mode);
    status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    status.link_count = static_cast<std::uint64_t>(st.st_nlink);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    return status;
}

// The folder `name` in the open folder `at`, itself and never a link's target: a link fails
// with ELOOP, anything but a folder with ENOTDIR.
SysResult<UniqueFd> open_folder_step(int at, const std::string& name) {
    int fd = -1;
    do {
        fd = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure();
    UniqueFd folder(fd);
    // O_PATH with O_NOFOLLOW opens a link itself: refuse it here.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure();
    if (S_ISLNK(st.st_mode)) return error_of(ELOOP);
    if (!S_ISDIR(st.st_mode)) return error_of(ENOTDIR);
    return folder;
}

}  // namespace

std::error_code last_system_error() {
    return std::error_code(errno, std::system_category());
}

bool is_disk_full(const std::error_code& error) {
    return is_errno(error, ENOSPC) || is_errno(error, EDQUOT);
}

bool is_not_found(const std::error_code& error) {
    return is_errno(error, ENOENT) || is_errno(error, ENOTDIR);
}

bool is_link_refused(const std::error_code& error) {
    return is_errno(error, ELOOP) || is_errno(error, EXDEV);
}

SysResult<std::uint64_t> available_space(const std::filesystem::path& path) {
    struct statvfs info {};
    int result = 0;
    do {
        result = ::statvfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return failure();
    return space_of(info);
}

SysResult<std::uint64_t> available_space_at(int fd) {
    struct statvfs info {};
    int result = 0;
    do {
        result = ::fstatvfs(fd, &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return failure();
    return space_of(info);
}

SysResult<std::filesystem::path> path_of_open(int fd) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, fd).ptr;
    const std::string link = "/proc/self/fd/" + std::string(digits, end);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0) return failure();
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    // Something removed meanwhile, or no file at all ("anon_inode:..."): no path to give.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure();
    if (st.st_nlink == 0 || target.empty() || target.front() != '/') return error_of(ENOENT);
    return std::filesystem::path(std::move(target));
}

SysResult<UniqueFd> create_exclusive(const std::filesystem::path& path) {
    return create_exclusive_at(AT_FDCWD, path.string());
}

SysResult<UniqueFd> create_exclusive_at(int folder, const std::string& name) {
    return open_retrying(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0666);
}

// The open without blocking lets the type check refuse a FIFO before anyone reads.
SysResult<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    return regular_file_only(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
}

SysResult<UniqueFd> open_for_reading_at(int folder, const std::string& name) {
    return regular_file_only(open_retrying(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
}

SysResult<UniqueFd> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
    return open_no_follow_at(AT_FDCWD, path.string(), flags, mode);
}

SysResult<UniqueFd> open_no_follow_at(int folder, const std::string& name, int flags, mode_t mode) {
    return open_retrying(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// Set once openat2 is found refused whatever it is asked: from then on every anchored open
// walks, without asking again each time.
std::atomic<bool> openat2_refused{false};

// Whether openat2 answers at all: where it works it refuses "/" beneath the working folder
// with EXDEV before it looks at any folder, so no permission or name can stand in the way;
// a kernel without it or a filter that refuses it answers anything else. Short of
// descriptors or memory, nothing is learnt.
bool openat2_answers() {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            return true;
        }
        if (errno == EINTR) continue;
        return errno == EXDEV || errno == EMFILE || errno == ENFILE || errno == ENOMEM ||
               errno == EAGAIN;
    }
}

// `relative` below the open folder `root` in one call (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS): no link anywhere on the way or at its end, nothing out of `root`, and
// no moment between two steps in which a folder could be swapped. Nothing when openat2
// refuses for a reason other than the path: then only a walk step by step can do it.
std::optional<SysResult<UniqueFd>> open_resolved_beneath(int root, const char* relative, int flags,
                                                         mode_t mode) {
    if (openat2_refused.load(std::memory_order_relaxed)) return std::nullopt;
    open_how how{};
    // O_NONBLOCK as in `open_retrying`; openat2 refuses it beside O_PATH, which never blocks.
    const int nonblocking = (flags & O_PATH) != 0 ? 0 : O_NONBLOCK;
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | nonblocking);
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // EAGAIN: a rename raced with the lookup; the kernel asks to try again.
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
        if (fd >= 0) return SysResult<UniqueFd>(UniqueFd(static_cast<int>(fd)));
        if (errno == EINTR || (errno == EAGAIN && attempt < 100)) continue;
        if (is_path_answer(errno)) return SysResult<UniqueFd>(failure());
        // Whatever it was, the walk meets it again where it is the path's. Only a refusal
        // of openat2 as such is remembered, never one of this call's path or flags.
        if (!openat2_answers()) openat2_refused.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
}

}  // namespace

namespace detail {

SysResult<UniqueFd> open_beneath_by_steps(int root_fd, const std::filesystem::path& relative,
                                          int flags, mode_t mode) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == ".." || name == "/")
            return tl::unexpected(std::error_code(EXDEV, std::system_category()));
        names.push_back(name);
    }
    if (names.empty()) return tl::unexpected(std::error_code(EINVAL, std::system_category()));
    UniqueFd folder;
    int at = root_fd;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto step = open_folder_step(at, names[i]);
        if (!step) return tl::unexpected(step.error());
        folder = std::move(*step);
        at = folder.get();
    }
    return open_retrying(at, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool openat2_refused_for_good() {
    return openat2_refused.load(std::memory_order_relaxed);
}

}  // namespace detail

SysResult<UniqueFd> open_beneath(const std::filesystem::path& root,
                                 const std::filesystem::path& relative, int flags, mode_t mode) {
    if (relative.is_absolute())
        return tl::unexpected(std::error_code(EXDEV, std::system_category()));
    auto root_fd = open_retrying(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (!root_fd) return tl::unexpected(root_fd.error());
    if (auto resolved = open_resolved_beneath(root_fd->get(), relative.c_str(), flags, mode)) {
        return std::move(*resolved);
    }
    return detail::open_beneath_by_steps(root_fd->get(), relative, flags, mode);
}

SysResult<void> create_folders_beneath(const std::filesystem::path& root,
                                       const std::filesystem::path& relative) {
    auto folder = open_folder(root);
    if (!folder) return tl::unexpected(folder.error());
    auto made = open_folder_beneath(folder->get(), relative, true);
    if (!made) return tl::unexpected(made.error());
    return {};
}

SysResult<UniqueFd> open_folder(const std::filesystem::path& path) {
    return open_retrying(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

SysResult<UniqueFd> open_folder_beneath(int root, const std::filesystem::path& relative,
                                        bool create) {
    if (relative.is_absolute()) return error_of(EXDEV);
    for (const auto& part : relative) {
        if (part == "..") return error_of(EXDEV);
    }
    // One call reaches an existing folder; a missing one, to be made, takes the walk, as does
    // a kernel without openat2.
    const char* path = relative.empty() ? "." : relative.c_str();
    if (auto resolved = open_resolved_beneath(root, path, O_PATH | O_DIRECTORY, 0)) {
        if (*resolved || !create || !is_errno(resolved->error(), ENOENT)) {
            return std::move(*resolved);
        }
    }
    auto folder = open_retrying(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (!folder) return folder;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (create && ::mkdirat(folder->get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            return failure();
        }
        auto next = open_folder_step(folder->get(), name);
        if (!next) return next;
        *folder = std::move(*next);
    }
    return folder;
}

std::error_code write_zero_error() {
    class WriteZeroCategory final : public std::error_category {
    public:
        [[nodiscard]] const char* name() const noexcept override { return "write zero"; }
        [[nodiscard]] std::string message(int) const override { return "failed to write whole buffer"; }
    };
    static const WriteZeroCategory category;
    return {1, category};
}

SysResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        if (n == 0) return tl::unexpected(write_zero_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

SysResult<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failure();
    }
}

SysResult<void> sync_file(int fd) {
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return failure();
    return {};
}

SysResult<void> sync_directory(const std::filesystem::path& folder) {
    return sync_opened_folder(open_retrying(folder.empty() ? "." : folder.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

SysResult<void> sync_folder(int folder) {
    return sync_opened_folder(open_retrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return rename_at(AT_FDCWD, from.string(), AT_FDCWD, to.string(), true);
}

SysResult<void> rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    return rename_at(AT_FDCWD, from.string(), AT_FDCWD, to.string(), false);
}

SysResult<void> rename_at(int from, const std::string& from_name, int to,
                          const std::string& to_name, bool replace) {
    const char* source = from_name.c_str();
    const char* target = to_name.c_str();
    if (::renameat2(from, source, to, target, replace ? 0 : RENAME_NOREPLACE) == 0) return {};
    if (replace || is_path_answer(errno)) return failure();
    // RENAME_NOREPLACE refused (a file system or a filter without it): a hard link fails when
    // `to` exists, which gives the same guarantee for files; a folder, which has no hard
    // links, fails with EPERM and stays. Not remembered: the answer may be one volume's.
    if (::linkat(from, source, to, target, 0) != 0) return failure();
    if (::unlinkat(from, source, 0) != 0) {
        auto error = last_system_error();
        ::unlinkat(to, target, 0);
        return tl::unexpected(error);
    }
    return {};
}

SysResult<void> remove_file(const std::filesystem::path& path) {
    return remove_file_at(AT_FDCWD, path.string());
}

SysResult<void> create_folder_at(int folder, const std::string& name) {
    if (::mkdirat(folder, name.c_str(), 0777) != 0) return failure();
    return {};
}

namespace {

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name for an entry moved aside beneath its parent, known to nobody else: no sweep takes a
// folder of this form for one of its own.
SysResult<std::string> aside_name() {
    std::uint8_t bytes[8];
    if (!fill_random(bytes)) return failure();
    return ".veltra-removing-" + to_hex(bytes);
}

}  // namespace

SysResult<void> remove_held_folder_at(int parent, const std::string& name, int held) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(held, &opened) != 0) return failure();
    if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return failure();
    }
    if (!S_ISDIR(named.st_mode) || !same_entry(named, opened)) return {};
    // The name may be given to another folder at any moment (an exchange), so the folder is
    // first moved to a name of its own and compared there, where no one else looks; only the
    // held one is removed.
    auto aside = aside_name();
    if (!aside) return tl::unexpected(aside.error());
    if (auto moved = rename_at(parent, name, parent, *aside, false); !moved) {
        if (is_errno(moved.error(), ENOENT)) return {};
        return moved;
    }
    std::error_code removal;
    struct stat seen {};
    if (::fstatat(parent, aside->c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(seen.st_mode) &&
        same_entry(seen, opened)) {
        if (::unlinkat(parent, aside->c_str(), AT_REMOVEDIR) == 0) return {};
        removal = last_system_error();  // ENOTEMPTY: not empty
    }
    // Another folder exchanged in, or the held one kept: back to its name, whole. Should that
    // name be taken meanwhile, it stays whole beside it under the name it was moved to.
    if (auto back = rename_at(parent, *aside, parent, name, false); !back) {
        if (is_errno(back.error(), ENOENT)) return {};
        return back;
    }
    if (removal) return tl::unexpected(removal);
    return {};
}

SysResult<void> remove_file_at(int folder, const std::string& name, bool empty_folder) {
    if (::unlinkat(folder, name.c_str(), empty_folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        return failure();
    }
    return {};
}

SysResult<std::optional<EntryStatus>> entry_status_no_follow(const std::filesystem::path& path) {
    return entry_status_at(AT_FDCWD, path.string());
}

SysResult<std::optional<EntryStatus>> entry_status_at(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        auto error = last_system_error();
        if (is_not_found(error)) return std::optional<EntryStatus>();
        return tl::unexpected(error);
    }
    return std::optional<EntryStatus>(status_of(st));
}

SysResult<EntryStatus> entry_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failure();
    return status_of(st);
}

SysResult<EntryStatus> open_file_status(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure();
    return status_of(st);
}

}  // namespace veltra::platform
