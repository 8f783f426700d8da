#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::platform {

tl::expected<void, std::error_code> append_to_file_at(int folder, const std::string& name,
                                                      std::string_view bytes) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    UniqueFd fd;
    // O_NONBLOCK: a FIFO at the name must not hold the writer; without a reader it fails at once
    // (ENXIO), with one a write that cannot go on fails with EAGAIN.
    do {
        fd.reset(::openat(folder, name.c_str(), kFlags, 0666));
    } while (!fd && errno == EINTR);
    if (!fd) return tl::unexpected(last_system_error());
    return write_all(fd.get(), bytes);
}

}  // namespace veltra::platform
