/*
 * Tells whether the desktop has a tray to host an icon and reports when that changes.
 * desktop_tray_host picks the D-Bus variant if a StatusNotifierWatcher is registered, otherwise
 * the X11 one, which may be null. Both answer present with a fresh query instead of a cached
 * state. The X11 variant keeps its own connection, follows the tray owner's window, and after
 * watch reads events from the socket through a notifier on the Qt event loop.
 */
#include "app/tray_host.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

#include <cstdlib>
#include <string>

namespace veltra::app {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

// Where Qt uses the bus: a StatusNotifierWatcher serves there. Its name owner is the host.
class BusTrayHost final : public TrayHost {
public:
    BusTrayHost()
        : watcher_(QString::fromLatin1(kWatcherService), QDBusConnection::sessionBus(),
                   QDBusServiceWatcher::WatchForOwnerChange) {}

    [[nodiscard]] bool present() const override {
        const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        // An error reply yields a default value, false, so a failed query counts as no tray.
        return bus != nullptr && bus->isServiceRegistered(QString::fromLatin1(kWatcherService)).value();
    }

    void watch(std::function<void()> changed) override {
        // The watcher is also the context object, so the connection ends with this host and the
        // callback cannot run after it.
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, &watcher_,
                         [changed = std::move(changed)] { changed(); });
    }

private:
    QDBusServiceWatcher watcher_;
};

xcb_atom_t intern(xcb_connection_t* connection, const std::string& name) {
    // The 0 asks the server to create the atom if it is unknown, so the selection has a valid atom
    // even before any tray has run. Without a reply the result is XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                              nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The XEmbed tray: the owner of `_NET_SYSTEM_TRAY_S<screen>`. A new owner announces itself
// with a MANAGER message to the root window; an owner that ends destroys its window. Both
// arrive on a connection of our own, read when its socket has events.
class X11TrayHost final : public TrayHost {
public:
    static std::unique_ptr<X11TrayHost> connect() {
        int screen_number = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(connection) != 0) {
            // xcb_connect returns an object even on failure, and it must still be released.
            xcb_disconnect(connection);
            return nullptr;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The iterator has no random access, so it is stepped to the default screen; rem reaches 0
        // if the number lies past the last one.
        for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) {
            xcb_disconnect(connection);
            return nullptr;
        }
        // The constructor is private, which rules out make_unique. From here the host owns the
        // connection and its destructor closes it.
        std::unique_ptr<X11TrayHost> host(new X11TrayHost(connection, screens.data->root));
        host->selection_ = intern(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number));
        host->manager_ = intern(connection, "MANAGER");
        // The atoms must exist before owner can ask for the selection. The root is selected before
        // the owner is looked up, so a tray starting in between still announces itself to this
        // connection.
        host->select_structure(host->root_);
        host->follow_owner();
        return host;
    }

    ~X11TrayHost() override {
        // The notifier goes first, because xcb_disconnect closes the descriptor it watches.
        notifier_.reset();
        xcb_disconnect(connection_);
    }

    [[nodiscard]] bool present() const override { return owner() != XCB_WINDOW_NONE; }

    void watch(std::function<void()> changed) override {
        changed_ = std::move(changed);
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { read_events(); });
        read_events();  // anything that came before the notifier
    }

private:
    X11TrayHost(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}

    [[nodiscard]] xcb_window_t owner() const {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
        const xcb_window_t window = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return window;
    }

    void select_structure(xcb_window_t window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Event masks are kept per client, so selecting on this separate connection leaves Qt's
        // own masks on the same window alone.
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }

    // Watches the current owner's window for its end; asks again after selecting, so an
    // owner gone in between is not missed.
    void follow_owner() {
        // If the owner changes between the two queries, the new one is tried, at most three times,
        // so a quickly changing selection cannot hold the UI thread in this loop.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const xcb_window_t window = owner();
            if (window == XCB_WINDOW_NONE || window == followed_) {
                followed_ = window;
                return;
            }
            select_structure(window);
            if (owner() == window) {
                followed_ = window;
                return;
            }
        }
    }

    void read_events() {
        bool relevant = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks events sent by another client, as MANAGER is; masking it turns
            // 0xA1 into 0x21, which is XCB_CLIENT_MESSAGE (33).
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                // The second data word of a MANAGER message names the selection taken, so managers
                // of other selections or screens are ignored.
                relevant |= message->type == manager_ && message->data.data32[1] == selection_;
            } else if (type == XCB_DESTROY_NOTIFY) {
                relevant |= reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == followed_;
            }
            std::free(event);
        }
        if (!relevant) return;
        // Forgotten first so that follow_owner selects events on the owner's window again, even if
        // a new window got the same id. The callback runs after that, once per batch however many
        // events were relevant.
        followed_ = XCB_WINDOW_NONE;
        follow_owner();
        if (changed_) changed_();
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    xcb_window_t followed_ = XCB_WINDOW_NONE;
    std::function<void()> changed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<TrayHost> desktop_tray_host() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The choice holds for the life of the returned host; an X11 host does not look at the bus
    // later.
    if (bus != nullptr && bus->isServiceRegistered(QString::fromLatin1(kWatcherService)).value()) {
        return std::make_unique<BusTrayHost>();
    }
    return X11TrayHost::connect();
}

}  // namespace veltra::app
