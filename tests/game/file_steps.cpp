// The wrappers file_calls.cpp leaves to the programs that need them, for the watch in
// file_steps.h; kept out of the unity build and of the fortified declarations so that they may
// define the C library's names themselves.
#undef _FORTIFY_SOURCE
#include "file_steps.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <utility>

#include "testing/file_calls.h"

namespace veltra::test {

void watch_file_steps(std::function<bool(const FileStep&)> watch) {
    if (!watch) {
        watch_file_calls(nullptr);
        return;
    }
    watch_file_calls([watch = std::move(watch)](const FileCall& call) {
        return watch(FileStep{call.from != nullptr ? std::string_view(call.from) : std::string_view()});
    });
}

int count_file_steps(const std::function<void()>& road) {
    std::atomic<int> steps{0};
    watch_file_steps([&](const FileStep&) {
        ++steps;
        return false;
    });
    road();
    watch_file_steps(nullptr);
    return steps.load();
}

}  // namespace veltra::test

namespace {

using veltra::test::FileCall;
using veltra::test::report_file_call;

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    report_file_call({FileCall::Kind::RenameBefore, from, to, from_dir, to_dir});
    static const auto call = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return call(from_dir, from, to_dir, to, flags);
}
int unlinkat(int dir, const char* path, int flags) {
    report_file_call({FileCall::Kind::Remove, path, "", dir});
    static const auto call = real<int (*)(int, const char*, int)>("unlinkat");
    return call(dir, path, flags);
}
int symlinkat(const char* target, int dir, const char* path) {
    report_file_call({FileCall::Kind::Create, path, "", dir});
    static const auto call = real<int (*)(const char*, int, const char*)>("symlinkat");
    return call(target, dir, path);
}
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_openat2) {
        const auto* how = reinterpret_cast<const open_how*>(a[2]);
        const bool creates = how != nullptr && (how->flags & O_CREAT) != 0;
        report_file_call({creates ? FileCall::Kind::Create : FileCall::Kind::Open,
                          reinterpret_cast<const char*>(a[1]), "", static_cast<int>(a[0])});
    }
    static const auto call = real<long (*)(long, ...)>("syscall");
    return call(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}
