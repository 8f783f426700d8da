/*
 * Searches the window trees of the display's screens for a viewable window that carries a given
 * pid. The constructor builds a `Connection` and keeps it only when both the connection and the
 * property's atom were obtained, so `connected` needs just the pointer and the connection's error
 * state. `has_window_of` then walks down from the roots, waiting for the reply to each request;
 * nothing found is kept between searches.
 */
#include "platform/x11_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace veltra::platform {

namespace {

// Frames of window managers nest the client a level or two down; deeper trees are not
// searched.
constexpr int kMaxDepth = 4;

// Frees an xcb reply at the end of the scope; xcb allocates replies with malloc and may return
// null.
template <class T>
struct Reply {
    T* value = nullptr;
    explicit Reply(T* v) : value(v) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

}  // namespace

struct X11WindowFinder::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_atom_t wm_pid = XCB_ATOM_NONE;
    std::vector<xcb_window_t> roots;

    ~Connection() {
        if (xcb) xcb_disconnect(xcb);
    }

    // 1: the window is the process's; 0: it names another process; -1: it has no pid.
    int window_pid_matches(xcb_window_t window, pid_t pid) const {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            xcb, xcb_get_property(xcb, 0, window, wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // A window without the property still gets a reply, with format 0, so format and length
        // are checked before four bytes are copied out.
        if (!reply.value || reply.value->format != 32 || xcb_get_property_value_length(reply.value) < 4) return -1;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.value), sizeof value);
        return value == static_cast<std::uint32_t>(pid) ? 1 : 0;
    }

    bool viewable(xcb_window_t window) const {
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr));
        return reply.value && reply.value->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    bool search_children(xcb_window_t parent, pid_t pid, int depth) const {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, xcb_query_tree(xcb, parent), nullptr));
        if (!tree.value) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.value);
        const int count = xcb_query_tree_children_length(tree.value);
        for (int i = 0; i < count; ++i) {
            const xcb_window_t child = children[i];
            // Windows inside an unviewable one are not viewable either, so its whole subtree can
            // be left out.
            if (!viewable(child)) continue;
            const int match = window_pid_matches(child, pid);
            if (match == 1) return true;
            // A window naming another process ends that branch. The root's children are at depth
            // 1, so windows at depth 4 are the last examined.
            if (match == -1 && depth < kMaxDepth && search_children(child, pid, depth + 1)) return true;
        }
        return false;
    }
};

X11WindowFinder::X11WindowFinder() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    auto connection = std::make_unique<Connection>();
    connection->xcb = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure; leaving here destroys `connection`, whose
    // destructor disconnects it.
    if (xcb_connection_has_error(connection->xcb)) return;
    static constexpr char kName[] = "_NET_WM_PID";
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection->xcb, xcb_intern_atom(connection->xcb, 0, sizeof kName - 1, kName), nullptr));
    if (!atom.value) return;
    connection->wm_pid = atom.value->atom;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb)); it.rem; xcb_screen_next(&it)) {
        connection->roots.push_back(it.data->root);
    }
    connection_ = std::move(connection);
}

// Defined here because unique_ptr needs the complete `Connection` to delete it.
X11WindowFinder::~X11WindowFinder() = default;

bool X11WindowFinder::connected() const {
    return connection_ && !xcb_connection_has_error(connection_->xcb);
}

bool X11WindowFinder::has_window_of(pid_t pid) {
    if (!connected()) return false;
    for (const xcb_window_t root : connection_->roots) {
        if (connection_->search_children(root, pid, 1)) return true;
    }
    return false;
}

}  // namespace veltra::platform
