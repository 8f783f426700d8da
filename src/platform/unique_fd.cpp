#include "platform/unique_fd.h"

#include <unistd.h>

namespace veltra::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);  // EINTR: on Linux the descriptor is closed regardless
    fd_ = fd;
}

}  // namespace veltra::platform
