#pragma once
// A watch on the file calls of the test binary: the wrappers of the C library's openat, mkdirat,
// mkdir and the stat family (file_calls.cpp, linked into a test program as `veltra_file_calls`)
// and of renameat2 and unlinkat where a program adds them (the add-ons' crash test) show each new
// file made, each other open, each folder made, each look at an entry by its name, each rename
// and each removal to the watch set here, before the call and, for a rename, after it. A test
// uses it to change the disk at an exact step of the code it runs.

#include <fcntl.h>

#include <functional>

namespace veltra::test {

struct FileCall {
    enum class Kind { Create, Open, RenameBefore, RenameAfter, MakeFolder, Remove, Look };
    Kind kind = Kind::Create;
    const char* from = "";  ///< the new file or folder, the file or folder opened or removed
    const char* to = "";
    int from_dir = AT_FDCWD;  ///< the open folder a relative `from` lies in
    int to_dir = AT_FDCWD;
};

/// Sets the watch: it sees every call of this process from then on, on the calling threads (never
/// those of a child forked meanwhile), never the calls it makes itself, until it returns true.
/// Set it only while no other thread changes files.
void watch_file_calls(std::function<bool(const FileCall&)> watch);

/// What the wrappers call.
void report_file_call(const FileCall& call);

}  // namespace veltra::test
