#pragma once
// Where the game link's socket lives: a folder only this user can enter, a random name, and
// a lock held for the link's whole life, so that sockets and private folders left by killed
// launches can be told from live ones and removed.

#include <optional>
#include <string>

#include "game/error.h"
#include "platform/file_lock.h"
#include "platform/unique_fd.h"

namespace veltra::game {

/// The folders the socket may go to, in order of preference.
struct SocketPlaces {
    std::string runtime;  ///< the user's runtime folder ($XDG_RUNTIME_DIR); used when absolute
    std::string shared;   ///< this user's folder in the machine-wide temporary folder
    std::string temp;     ///< where a private folder of one link is made ($TMPDIR, else /tmp)

    /// The environment's places: $XDG_RUNTIME_DIR, /tmp/veltra-<uid>, $TMPDIR.
    [[nodiscard]] static SocketPlaces from_environment();
};

/// The socket path of one link and what keeps it: the lock file beside it (locked while
/// the link lives) and, when no shared folder could be used, a private folder of its own,
/// itself locked while the link lives. Releasing removes the socket, the lock file and that
/// private folder, and lets the folder's lock go last.
class LinkSocketPath {
public:
    /// Picks the folder (`runtime`/veltra when the socket path fits and the folder is ours,
    /// else `shared` when it is ours, else a fresh private folder under `temp`, or under /tmp
    /// when the path would not fit or `temp` cannot hold it), removes the stale sockets of
    /// killed launches from a shared folder, and takes a new name with its lock; another
    /// launch's cleaning of the same folder never makes it fail. "Ошибка файлов: …" when no
    /// folder can be used;
    /// `ConnectionAuth` "Не удалось создать имя IPC." without random bytes.
    [[nodiscard]] static GameResult<LinkSocketPath> create(const SocketPlaces& places);

    LinkSocketPath(LinkSocketPath&& other) noexcept;
    LinkSocketPath& operator=(LinkSocketPath&&) = delete;
    LinkSocketPath(const LinkSocketPath&) = delete;
    ~LinkSocketPath() { release(); }

    /// The socket's path (not yet bound).
    [[nodiscard]] const std::string& path() const { return path_; }
    /// Forgets the socket itself: it was not bound by us, so it is not ours to remove.
    void disown_socket() { socket_owned_ = false; }
    /// Removes the socket (when ours), then the lock file and a private folder. Idempotent.
    void release() noexcept;

private:
    LinkSocketPath() = default;

    std::string folder_;
    std::string path_;
    std::string lock_path_;
    platform::UniqueFd lock_;
    bool socket_owned_ = true;
    /// Held while the link has a private folder of its own.
    std::optional<platform::FileLock> private_folder_lock_;
};

/// Removes from `folder` the game-link sockets whose lock nobody holds any more (their
/// launch ended without cleaning up), with their lock files. A socket whose lock is held,
/// and one without a lock file, is left alone.
void remove_stale_link_sockets(const std::string& folder);

/// Removes from `base` this user's private link folders ("veltra-link-XXXXXX", a real folder
/// of ours with mode 0700) that no live link uses: those whose folder lock it can take, held
/// while they go. Inside, only what `remove_stale_link_sockets` takes goes; a folder that
/// holds anything else stays. Blocking; any thread.
void remove_stale_private_link_folders(const std::string& base);

/// The same in every folder where a link with `places` may make its private folder: the one
/// `temp` gives, and /tmp.
void remove_stale_private_link_folders(const SocketPlaces& places);

}  // namespace veltra::game
