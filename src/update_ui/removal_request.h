#pragma once
// The uninstaller's request that a running launcher ends: removal.request in the update
// folder, held under an exclusive lock by the uninstaller while it waits.

#include <QPointer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "window/main_window.h"

namespace veltra::update_ui {

/// One look at the request (UI thread): when it is a plain file that another process holds
/// exclusively and the launcher is idle, the launcher quits in order (quit_requested).
inline void removal_request_tick(const std::filesystem::path& request, QPointer<window::MainWindow> window) {
    struct stat info {};
    if (::lstat(request.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    const int fd = ::open(request.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    window::MainWindow* main = window.data();
    if (!held || main == nullptr) {
        return;
    }
    const bool idle = !main->get_operation_running() && main->get_primary_state() != 7 && !main->get_profile_flag_c() &&
                      (!main->get_profile_has_changes() ||
                       main->get_profile_nickname_draft() == main->get_profile_nickname());
    if (idle) {
        main->invoke_quit_requested();
    }
}

}  // namespace veltra::update_ui
