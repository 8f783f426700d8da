#include "game/launch/link_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "game/errors.h"
#include "game/launch/game_link.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"
#include "platform/random_id.h"

namespace veltra::game {
namespace {

constexpr std::string_view kPipePrefix = "veltra-game-auth-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::size_t kRandomBytes = 16;  // 32 hex digits: 128 random bits
constexpr std::size_t kNameLength = kPipePrefix.size() + 2 * kRandomBytes;
constexpr std::string_view kPrivatePrefix = "veltra-link-";
constexpr std::string_view kPrivatePattern = "veltra-link-XXXXXX";
constexpr int kLockAttempts = 16;

bool absolute(const std::string& folder) { return !folder.empty() && folder.front() == '/'; }

// Whether a socket named as ours fits the address structure inside `folder`.
bool socket_fits(std::size_t folder_length) {
    return folder_length + 1 + kNameLength < sizeof(sockaddr_un{}.sun_path);
}

bool hex_digits(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return !text.empty();
}

// A folder that only this user can enter: made with mode 0700 when missing; an existing one
// must be a real folder (not a link) of ours that nobody else may open.
GameResult<void> private_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(os_error(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return fail(os_error(EACCES));
    }
    return {};
}

// Where a link's private folder is made first: `temp` when it is absolute and the socket
// path fits below it, else /tmp.
std::string private_folder_base(const std::string& temp) {
    std::string base = absolute(temp) ? temp : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!socket_fits(base.size() + 1 + kPrivatePattern.size())) base = "/tmp";
    return base;
}

// A new folder of one link under `temp` when the socket path fits there and the folder can
// be made in it (it may be missing, a file or closed to us), else under /tmp.
GameResult<std::string> make_private_folder(const std::string& temp) {
    const std::string base = private_folder_base(temp);
    std::string pattern = base + "/" + std::string(kPrivatePattern);
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    if (base == "/tmp") return fail(os_error(errno));
    pattern = "/tmp/" + std::string(kPrivatePattern);
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno));
    return pattern;
}

// A new private folder of one link with its lock, taken before anything is put in it. Another
// launch's start may remove the folder while it is still empty and unlocked; then another
// one is made.
GameResult<std::pair<std::string, platform::FileLock>> fresh_private_folder(
    const std::string& temp) {
    for (int attempt = 1;; ++attempt) {
        auto folder = make_private_folder(temp);
        if (!folder) return fail(folder.error());
        auto lock = platform::FileLock::try_lock_folder(AT_FDCWD, *folder);
        if (lock) return std::pair(std::move(*folder), std::move(*lock));
        ::rmdir(folder->c_str());
        const bool taken = platform::is_lock_busy(lock.error()) || lock.error().value() == ENOENT;
        if (!taken || attempt == kLockAttempts) return fail(os_error(lock.error().value()));
    }
}

// A name `mkdtemp` makes of `kPrivatePattern`.
bool private_folder_name(std::string_view name) {
    if (name.size() != kPrivatePattern.size() || !name.starts_with(kPrivatePrefix)) return false;
    for (const char c : name.substr(kPrivatePrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

// Makes and locks the lock file of a socket that is about to be made; nothing when a cleaner
// of another launch got to the new file first. A cleaner removes every lock file it can lock,
// so the name is lost then, whether the cleaner still holds the lock (it is removing the file)
// or already removed it (the lock was taken on a file that no longer carries the name).
GameResult<std::optional<platform::UniqueFd>> take_lock(const std::string& lock_path) {
    platform::UniqueFd lock(
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return fail(os_error(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<platform::UniqueFd>();
        return fail(os_error(errno));
    }
    struct stat opened {}, named {};
    if (::fstat(lock.get(), &opened) != 0) return fail(os_error(errno));
    if (::lstat(lock_path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return std::optional<platform::UniqueFd>();
    }
    return std::optional<platform::UniqueFd>(std::move(lock));
}

}  // namespace

SocketPlaces SocketPlaces::from_environment() {
    SocketPlaces places;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) places.runtime = runtime;
    places.shared = "/tmp/veltra-" + std::to_string(::getuid());
    if (const char* temp = std::getenv("TMPDIR")) places.temp = temp;
    return places;
}

namespace {

// `remove_stale_link_sockets` of the open folder `folder`: every look, lock and removal is made
// through its descriptor, so the folder's path swapped meanwhile leads nowhere else.
void remove_stale_link_sockets_at(int folder) {
    auto listed = platform::list_folder(folder);
    if (!listed) return;
    for (const platform::FolderEntry& entry : *listed) {
        const std::string_view name = entry.name;
        if (!entry.is_regular_file || !name.starts_with(kPipePrefix) || !name.ends_with(kLockSuffix)) continue;
        const std::string_view id = name.substr(kPipePrefix.size(), name.size() - kPipePrefix.size() - kLockSuffix.size());
        if (!hex_digits(id)) continue;
        platform::UniqueFd lock(::openat(folder, entry.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!lock) continue;
        struct stat info {};
        if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
        // Held: its link is alive (or between creating its socket and listening on it).
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const std::string socket_name(name.substr(0, name.size() - kLockSuffix.size()));
        struct stat socket_info {};
        if (::fstatat(folder, socket_name.c_str(), &socket_info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(socket_info.st_mode) && socket_info.st_uid == ::getuid()) {
            ::unlinkat(folder, socket_name.c_str(), 0);
        }
        ::unlinkat(folder, entry.name.c_str(), 0);
    }
}

}  // namespace

void remove_stale_link_sockets(const std::string& folder) {
    // Links followed, as for any folder named by its path; inside, only the descriptor counts.
    platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened) remove_stale_link_sockets_at(opened.get());
}

void remove_stale_private_link_folders(const std::string& base) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(base.c_str()), ::closedir);
    if (!listing) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (private_folder_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    const int folder = ::dirfd(listing.get());
    for (const auto& name : names) {
        // Held: a live link uses the folder. A link in the folder's place is refused here, and
        // from the lock on the folder is reached only through the locked descriptor.
        auto held = platform::FileLock::try_lock_folder(folder, name);
        if (!held) continue;
        struct stat info {};
        if (::fstat(held->fd(), &info) != 0 || info.st_uid != ::getuid() ||
            (info.st_mode & 0777) != 0700) {
            continue;
        }
        remove_stale_link_sockets_at(held->fd());
        // Only when nothing else is left, and only while the locked folder still has its name.
        (void)platform::remove_held_folder_at(folder, name, held->fd());
    }
}

void remove_stale_private_link_folders(const SocketPlaces& places) {
    const std::string base = private_folder_base(places.temp);
    remove_stale_private_link_folders(base);
    if (base != "/tmp") remove_stale_private_link_folders(std::string("/tmp"));
}

GameResult<LinkSocketPath> LinkSocketPath::create(const SocketPlaces& places) {
    // The name is drawn first: without one there is no link, whatever the folders would say.
    auto first_id = random_hex_id(kRandomBytes);
    if (!first_id) return fail(connection_auth_error("Не удалось создать имя IPC."));
    LinkSocketPath place;
    const auto try_shared = [&](std::string folder) {
        if (!absolute(folder) || !socket_fits(folder.size()) || !private_folder(folder)) return false;
        place.folder_ = std::move(folder);
        return true;
    };
    if (!(absolute(places.runtime) && try_shared(places.runtime + "/veltra")) && !try_shared(places.shared)) {
        auto fresh = fresh_private_folder(places.temp);
        if (!fresh) return fail(fresh.error());
        place.folder_ = std::move(fresh->first);
        place.private_folder_lock_.emplace(std::move(fresh->second));
    }
    if (!place.private_folder_lock_) remove_stale_link_sockets(place.folder_);

    // Each start takes a new name: a name lost to another launch's cleaner is that cleaner's
    // to remove. Losing every start would take cleaners at work without a pause.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const auto id = attempt == 0 ? std::move(first_id) : random_hex_id(kRandomBytes);
        if (!id) return fail(connection_auth_error("Не удалось создать имя IPC."));
        const std::string path = place.folder_ + "/" + std::string(kPipePrefix) + *id;
        auto lock = take_lock(path + std::string(kLockSuffix));
        if (!lock) return fail(lock.error());
        if (!*lock) continue;
        place.path_ = path;
        place.lock_path_ = path + std::string(kLockSuffix);
        place.lock_ = std::move(**lock);
        return place;
    }
    return fail(os_error(EAGAIN));
}

LinkSocketPath::LinkSocketPath(LinkSocketPath&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::exchange(other.path_, {})),
      lock_path_(std::exchange(other.lock_path_, {})),
      lock_(std::move(other.lock_)),
      socket_owned_(std::exchange(other.socket_owned_, false)),
      private_folder_lock_(std::exchange(other.private_folder_lock_, std::nullopt)) {}

void LinkSocketPath::release() noexcept {
    // The socket goes first and the lock file last, while the lock is still held: a cleaner
    // never sees a socket of ours without a held lock beside it.
    if (socket_owned_ && !path_.empty()) ::unlink(path_.c_str());
    socket_owned_ = false;
    if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
    lock_path_.clear();
    lock_.reset();
    if (private_folder_lock_ && !folder_.empty()) ::rmdir(folder_.c_str());
    // Only now may another launch's start take the folder's lock: the folder is gone.
    private_folder_lock_.reset();
}

}  // namespace veltra::game
