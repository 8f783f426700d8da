#include "devserver/state_file.h"

#include "game/files/json_file.h"
#include "platform/fs_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace veltra::devserver {
namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "no regular file";
}

}  // namespace

Result<std::optional<std::string>, std::string> read_state_file(const std::filesystem::path& file,
                                                                std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check refuses it after.
    auto opened = platform::open_no_follow(file, O_RDONLY | O_NONBLOCK);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    if (!opened && platform::is_link_refused(opened.error())) {
        return fail(std::string("is a symbolic link, not a regular file"));
    }
    if (!opened) return fail("cannot be opened: " + opened.error().message());
    struct stat status {};
    if (::fstat(opened->get(), &status) != 0) return fail("cannot be read: " + platform::last_system_error().message());
    if (!S_ISREG(status.st_mode)) return fail("is " + kind_of(status.st_mode) + ", not a regular file");
    const std::string cap = "the " + std::to_string(max_bytes) + " bytes the world reads";
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
        return fail("is " + std::to_string(status.st_size) + " bytes, more than " + cap);
    }
    auto bytes = game::read_capped(opened->get(), max_bytes);
    if (!bytes) return fail("cannot be read: " + bytes.error().message());
    if (!*bytes) return fail("grew past " + cap + " while it was read");
    return std::move(*bytes);
}

}  // namespace veltra::devserver
