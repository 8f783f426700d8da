#pragma once
// An exclusive lock on a file, held for as long as the object lives.

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/unique_fd.h"

namespace veltra::platform {

/// An exclusive `flock` on a close-on-exec descriptor. It excludes other processes and
/// other descriptors of this process alike (unlike POSIX record locks), and the kernel
/// drops it when the process ends. Move-only; the lock is released on destruction.
/// A child forked while the lock is held shares its open file until the child's exec, so
/// the lock is undone explicitly before the descriptor closes: it ends when its holder
/// lets it go, not when the last such child gets round to its exec. A lock handed to a
/// child on purpose (`share_with_child`) is only closed here and lasts while that child
/// keeps the file.
class FileLock {
public:
    /// Opens the file as `open_lock_file` does (creating it if missing, mode 0600) and locks it
    /// without waiting. When another holder has it, the error is
    /// `std::errc::resource_unavailable_try_again` (test with `is_lock_busy`); other errors are
    /// the system's.
    [[nodiscard]] static tl::expected<FileLock, std::error_code> try_acquire(
        const std::filesystem::path& path);
    /// Opens a file that must already exist for reading and writing and locks it as
    /// `try_acquire` does, never creating it and never following a link at `path`: a missing
    /// file fails with ENOENT, a link with ELOOP, a folder with EISDIR, any other file that is
    /// not a regular one with EINVAL (opened without blocking, so a FIFO never waits).
    [[nodiscard]] static tl::expected<FileLock, std::error_code> try_acquire_existing(
        const std::filesystem::path& path);
    /// The open of `try_acquire_existing` alone, for a caller that tells a failed open from a
    /// failed lock (`try_lock` takes the descriptor on).
    [[nodiscard]] static tl::expected<UniqueFd, std::error_code> open_existing(
        const std::filesystem::path& path);
    /// Opens the lock file for reading and writing, creating it (mode 0600) when missing and
    /// never truncating it: the open `try_acquire` makes before it locks. A link at `path` is
    /// never followed (ELOOP); any other file that is not a regular one fails with EINVAL
    /// (opened without blocking, so a FIFO never waits), a folder with EISDIR.
    [[nodiscard]] static tl::expected<UniqueFd, std::error_code> open_lock_file(
        const std::filesystem::path& path);
    /// Locks a file already open for reading and writing without waiting, as `try_acquire`
    /// does; `fd` is closed when the lock is not taken.
    [[nodiscard]] static tl::expected<FileLock, std::error_code> try_lock(
        UniqueFd fd, std::filesystem::path path);
    /// Locks the folder `name` in the open folder `parent` (`AT_FDCWD`: a path of its own)
    /// without waiting, as `try_lock` does; a link at `name` fails with ELOOP. For a folder
    /// whose holder removes it before letting go: a lock taken once the folder no longer
    /// stands at `name` is refused with ENOENT, so whoever holds the lock holds a folder that
    /// is there and stays until the holder removes it.
    [[nodiscard]] static tl::expected<FileLock, std::error_code> try_lock_folder(
        int parent, const std::filesystem::path& name);

    FileLock(FileLock&& other) noexcept
        : fd_(std::move(other.fd_)), path_(std::move(other.path_)), shared_(other.shared_) {}
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock() { release(); }

    /// The locked descriptor (open for reading and writing).
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    /// The locked descriptor, for a child that is to keep the lock after this process lets
    /// it go: from now on letting go closes the descriptor without undoing the lock.
    [[nodiscard]] int share_with_child() {
        shared_ = true;
        return fd_.get();
    }

    /// Releases the lock and closes the file now; the file itself stays.
    void release();

private:
    FileLock(UniqueFd fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
    bool shared_ = false;
};

/// True when `try_acquire` failed because someone else holds the lock.
[[nodiscard]] bool is_lock_busy(const std::error_code& error);

}  // namespace veltra::platform
