#pragma once
// The host of the desktop's notification area, watched: Qt 6.4 tells whether there is one
// only when asked and sends no word when it goes away or comes back (a panel restarts, a
// tray program is killed), so the icon follows it through this watch.

#include <functional>
#include <memory>

namespace veltra::app {

/// The notification-area host. Abstract so tests can make it come and go.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    /// Whether a host is there now.
    [[nodiscard]] virtual bool present() const = 0;
    /// `changed` runs on the UI thread each time the host may have gone or come back.
    virtual void watch(std::function<void()> changed) = 0;
};

/// The desktop's host where Qt shows the icon: the StatusNotifierWatcher on the session bus
/// when one serves there, else the owner of the X11 selection `_NET_SYSTEM_TRAY_S<screen>`.
/// Nothing when there is neither a bus watcher nor an X display. UI thread.
[[nodiscard]] std::unique_ptr<TrayHost> desktop_tray_host();

}  // namespace veltra::app
