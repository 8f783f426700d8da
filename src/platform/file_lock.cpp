#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace veltra::platform {

// O_NOFOLLOW: a link slipped in at `path` after the caller looked would otherwise have the file
// made and locked wherever it points, and the lock would exclude nobody. O_NONBLOCK as below.
tl::expected<UniqueFd, std::error_code> FileLock::open_lock_file(
    const std::filesystem::path& path) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
    UniqueFd fd(raw);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return tl::unexpected(std::error_code(errno, std::system_category()));
    }
    if (!S_ISREG(info.st_mode)) return tl::unexpected(std::error_code(EINVAL, std::system_category()));
    return fd;
}

tl::expected<FileLock, std::error_code> FileLock::try_acquire(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd) return tl::unexpected(fd.error());
    return try_lock(std::move(*fd), path);
}

// O_NONBLOCK: opening a FIFO must not wait for a writer; the type check then refuses it. For a
// regular file the flag changes nothing, and flock is asked not to wait anyway.
tl::expected<UniqueFd, std::error_code> FileLock::open_existing(const std::filesystem::path& path) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    const auto failure = [](int code) {
        return tl::unexpected(std::error_code(code, std::system_category()));
    };
    if (raw < 0) return failure(errno);
    UniqueFd fd(raw);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure(errno);
    if (S_ISDIR(info.st_mode)) return failure(EISDIR);
    if (!S_ISREG(info.st_mode)) return failure(EINVAL);
    return fd;
}

tl::expected<FileLock, std::error_code> FileLock::try_acquire_existing(
    const std::filesystem::path& path) {
    auto fd = open_existing(path);
    if (!fd) return tl::unexpected(fd.error());
    return try_lock(std::move(*fd), path);
}

tl::expected<FileLock, std::error_code> FileLock::try_lock(UniqueFd fd,
                                                           std::filesystem::path path) {
    int result = -1;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return tl::unexpected(std::error_code(error, std::system_category()));
    }
    return FileLock(std::move(fd), std::move(path));
}

tl::expected<FileLock, std::error_code> FileLock::try_lock_folder(
    int parent, const std::filesystem::path& name) {
    int raw = -1;
    do {
        raw = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
    auto lock = try_lock(UniqueFd(raw), name);
    if (!lock) return lock;
    // The folder may have been removed, and its name even taken again, between the open and
    // the lock: the lock then holds nothing anyone can find.
    struct stat held {};
    struct stat named {};
    if (::fstat(lock->fd(), &held) != 0 ||
        ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return tl::unexpected(std::error_code(errno, std::system_category()));
    }
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return tl::unexpected(std::error_code(ENOENT, std::system_category()));
    }
    return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        shared_ = other.shared_;
    }
    return *this;
}

void FileLock::release() {
    if (!fd_.valid()) return;
    if (!shared_) ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

bool is_lock_busy(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::operation_would_block;
}

}  // namespace veltra::platform
