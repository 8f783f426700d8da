// The openat, mkdirat and stat wrappers of the watch in file_calls.h; a library of its own, kept
// out of the fortified declarations so that it may define the C library's name itself.
#undef _FORTIFY_SOURCE
#include "testing/file_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <utility>

namespace veltra::test {
namespace {

std::mutex watch_mutex;
std::function<bool(const FileCall&)> current_watch;
std::atomic<bool> watching{false};
// The process that set the watch: a child forked meanwhile (to run a program) shares the memory
// but not the test, and between its fork and its exec only calls safe after a fork are allowed.
std::atomic<pid_t> watcher{0};
thread_local bool inside_watch = false;

}  // namespace

void watch_file_calls(std::function<bool(const FileCall&)> watch) {
    std::lock_guard lock(watch_mutex);
    current_watch = std::move(watch);
    watcher = ::getpid();
    watching = static_cast<bool>(current_watch);
}

void report_file_call(const FileCall& call) {
    if (!watching || inside_watch || ::getpid() != watcher) return;
    std::function<bool(const FileCall&)> watch;
    {
        std::lock_guard lock(watch_mutex);
        watch = current_watch;
    }
    if (!watch) return;
    inside_watch = true;
    const bool done = watch(call);
    inside_watch = false;
    if (done) watch_file_calls(nullptr);
}

}  // namespace veltra::test

namespace {

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_watched(const char* real_name, int dir, const char* path, int flags, mode_t mode) {
    using Kind = veltra::test::FileCall::Kind;
    veltra::test::report_file_call(
        {(flags & O_CREAT) != 0 ? Kind::Create : Kind::Open, path, "", dir});
    return real<int (*)(int, const char*, int, ...)>(real_name)(dir, path, flags, mode);
}

/// Shows a look at `path` (in the open folder `dir`) to the watch, then makes it: the C
/// library's own `name` called with `args`.
template <class... Args>
int looked(const char* name, int dir, const char* path, Args... args) {
    veltra::test::report_file_call({veltra::test::FileCall::Kind::Look, path, "", dir});
    return real<int (*)(Args...)>(name)(args...);
}

mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

}  // namespace

extern "C" {
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_watched("openat", dir, path, flags, mode);
}
int mkdirat(int dir, const char* path, mode_t mode) {
    veltra::test::report_file_call({veltra::test::FileCall::Kind::MakeFolder, path, "", dir});
    return real<int (*)(int, const char*, mode_t)>("mkdirat")(dir, path, mode);
}
int mkdir(const char* path, mode_t mode) {
    veltra::test::report_file_call({veltra::test::FileCall::Kind::MakeFolder, path, ""});
    return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}
int fstatat(int dir, const char* path, struct stat* status, int flags) {
    return looked("fstatat", dir, path, dir, path, status, flags);
}
int fstatat64(int dir, const char* path, struct stat64* status, int flags) {
    return looked("fstatat64", dir, path, dir, path, status, flags);
}
int stat(const char* path, struct stat* status) {
    return looked("stat", AT_FDCWD, path, path, status);
}
int stat64(const char* path, struct stat64* status) {
    return looked("stat64", AT_FDCWD, path, path, status);
}
int lstat(const char* path, struct stat* status) {
    return looked("lstat", AT_FDCWD, path, path, status);
}
int lstat64(const char* path, struct stat64* status) {
    return looked("lstat64", AT_FDCWD, path, path, status);
}
int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_watched("openat64", dir, path, flags, mode);
}
}
