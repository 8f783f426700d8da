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
    ssize_t written;
    do {
        written = ::write(fd.get(), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return tl::unexpected(last_system_error());
    if (static_cast<std::size_t>(written) < bytes.size()) {
        return write_all(fd.get(), bytes.substr(static_cast<std::size_t>(written)));
    }
    return {};
}

}  // namespace veltra::platform
