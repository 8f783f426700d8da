#pragma once
// A watch on the file calls of the test binary: the wrappers of the C library's openat and
// renameat2 (file_calls.cpp, crash_test.cpp) show each new file made, each other open and each
// rename to the watch set here, before the call and, for a rename, after it. A test uses it to change the
// disk at an exact step of the code it runs.

#include <functional>

namespace veltra::test {

struct FileCall {
    enum class Kind { Create, Open, RenameBefore, RenameAfter };
    Kind kind = Kind::Create;
    const char* from = "";  ///< the new file for a create, the file or folder for another open
    const char* to = "";
};

/// Sets the watch: it sees every call from then on, on the calling threads, never the calls it
/// makes itself, until it returns true. Set it only while no other thread changes files.
void watch_file_calls(std::function<bool(const FileCall&)> watch);

/// What the wrappers call.
void report_file_call(const FileCall& call);

}  // namespace veltra::test
