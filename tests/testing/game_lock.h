#pragma once
// Another process holding a game root's launcher.lock, for tests of what the launcher does
// while Minecraft or a second launcher owns the files.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "game/files/layout.h"
#include "testing/child.h"

namespace veltra::test {

/// A child process that holds launcher.lock of `root` (the launcher's exclusive flock) until
/// `release` or destruction; the folders are made first, as the launcher's own lock makes
/// them. Between the fork and its end the child makes only system calls: the tests fork with
/// the world's and the pools' threads running, and a child that allocates can hang forever on
/// an allocator lock one of them held at the moment of the fork.
class GameLockHolder {
public:
    explicit GameLockHolder(const std::filesystem::path& root) {
        if (!game::ensure_game_layout(root)) return;
        const std::string lock_file = (root / "launcher.lock").string();
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = fork_tied_child();
        if (pid_ == 0) {
            const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = '0';
        held_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~GameLockHolder() { release(); }
    GameLockHolder(const GameLockHolder&) = delete;
    GameLockHolder& operator=(const GameLockHolder&) = delete;

    /// Whether the child got the lock.
    [[nodiscard]] bool held() const { return held_; }

    /// Ends the child, which frees the lock.
    void release() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace veltra::test
