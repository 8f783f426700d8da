#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::platform {

tl::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                   std::string_view bytes) {
    UniqueFd fd;
    do {
        fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    } while (!fd && errno == EINTR);
    if (!fd) return tl::unexpected(last_system_error());
    return write_all(fd.get(), bytes);
}

}  // namespace veltra::platform
