#pragma once
// What a test owns besides its files: an X display, a session bus with a keyring and a runtime
// folder of its own, so that tests running side by side (or another user's leftovers on the
// machine) never meet.

#include <filesystem>
#include <string>

namespace veltra::test {

/// Gives this test program an X display of its own and names it in DISPLAY (for the program
/// and every child it starts). The first call starts a private Xvfb, which picks a free display
/// number itself (`-displayfd`); later calls reuse it. The server ends with the program: asked
/// to at exit, and killed by the kernel should the program die first (a crash, ctest's timeout).
/// False, with the reason on standard error, when the server did not start. Call it from the
/// main thread.
bool use_own_display();

/// Gives this test program a D-Bus session bus of its own, with an unlocked keyring answering
/// on it as the Secret Service, and names the bus in DBUS_SESSION_BUS_ADDRESS (for the program
/// and every child it starts): a secret one test stores, replaces or deletes is never another's.
/// The first call starts both and waits until the keyring has its default collection; later
/// calls reuse them. They end with the program, as the display does. False, with the reason on
/// standard error, when either did not start. Call it from the main thread before anything in
/// the program talks to the session bus (the secret store connects once per process).
bool use_own_keyring();

/// A private XDG_RUNTIME_DIR for the life of a test: a fresh folder directly under /tmp, short
/// enough that the game link's socket fits without a fallback. The earlier value comes back and
/// the folder goes when this ends.
class RuntimeFolder {
public:
    RuntimeFolder();
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// Whether `socket` (a game link's socket path) is the launcher's, directly in this
    /// folder's `veltra` subfolder.
    [[nodiscard]] bool holds_link_socket(const std::string& socket) const;
    /// The same for the socket a game's log or report names: the rest of the line after the
    /// first `entry` (such as "env: VELTRA_GAME_AUTH_PIPE=") in `text`.
    [[nodiscard]] bool holds_link_socket_named_in(const std::string& text, const std::string& entry) const;

private:
    std::filesystem::path path_;
    std::string earlier_;
    bool had_earlier_ = false;
};

}  // namespace veltra::test
