#pragma once
// Looking for another process's window on the X display: a client window that is viewable
// and whose _NET_WM_PID names the process. Top-level windows are examined, and below a
// window without that property its children too, since a reparenting window manager puts
// each client window inside a frame of its own.

#include <sys/types.h>

#include <memory>

namespace veltra::platform {

/// One connection to the display of `DISPLAY`, kept for repeated searches. Not thread-safe.
class X11WindowFinder {
public:
    /// Connects to the display; `connected()` is false when there is none.
    X11WindowFinder();
    ~X11WindowFinder();
    X11WindowFinder(const X11WindowFinder&) = delete;
    X11WindowFinder& operator=(const X11WindowFinder&) = delete;

    [[nodiscard]] bool connected() const;
    /// Whether a viewable client window of process `pid` exists now. False without a display
    /// or once the connection broke.
    [[nodiscard]] bool has_window_of(pid_t pid);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace veltra::platform
