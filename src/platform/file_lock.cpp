#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace veltra::platform {

tl::expected<FileLock, std::error_code> FileLock::try_acquire(const std::filesystem::path& path) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
    UniqueFd fd(raw);
    int result = -1;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return tl::unexpected(std::error_code(error, std::system_category()));
    }
    return FileLock(std::move(fd), path);
}

bool is_lock_busy(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::operation_would_block;
}

}  // namespace veltra::platform
