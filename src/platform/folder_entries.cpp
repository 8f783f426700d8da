/*
 * Lists an open folder, reading names from a directory stream and looking up each one's status
 * through the caller's descriptor. Entries come in the order readdir gives them, unsorted. An
 * entry that vanishes midway is skipped; another failure discards the whole listing.
 */
#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

namespace veltra::platform {
namespace {

tl::unexpected<std::error_code> errno_failure() {
    return tl::unexpected(last_system_error());
}

SysResult<UniqueFd> open_at_retrying(int at, const char* name, int flags) {
    for (;;) {
        const int fd = ::openat(at, name, flags | O_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return errno_failure();
    }
}

// The file clock may count from another epoch than the system clock, so the time goes through
// from_sys: 2 s and 500 ns become 2000000500 ns of system time first.
std::filesystem::file_time_type modified_at(const struct timespec& time) {
    using namespace std::chrono;
    const sys_time<nanoseconds> wall{seconds(time.tv_sec) + nanoseconds(time.tv_nsec)};
    return time_point_cast<std::filesystem::file_time_type::duration>(file_clock::from_sys(wall));
}

struct FolderStreamCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

SysResult<std::vector<FolderEntry>> list_folder(int folder) {
    // A descriptor of its own for the listing, so that its position is not the caller's.
    auto own = open_at_retrying(folder, ".", O_RDONLY | O_DIRECTORY);
    if (!own) return tl::unexpected(own.error());
    // fdopendir takes the descriptor over only on success. Until then `own` closes it; afterwards
    // closedir does, hence the release below, without which it would be closed twice.
    std::unique_ptr<DIR, FolderStreamCloser> dir(::fdopendir(own->get()));
    if (!dir) return errno_failure();
    (void)own->release();
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared each round because a skipped entry leaves ENOENT behind.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return errno_failure();
            return entries;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno_failure();
        }
        entries.push_back(
            FolderEntry{name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), modified_at(st.st_mtim)});
    }
}

}  // namespace veltra::platform
