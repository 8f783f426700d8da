#pragma once
// Every call of this test process that looks a name up in a folder, as one count: the watch of
// testing/file_calls.h (openat, mkdirat, the stat family) with the wrappers of file_steps.cpp
// (renameat2, unlinkat, symlinkat and the openat2 system call). A test counts the steps of a road
// with it and changes the disk right before the k-th one, for every k, as another program could.

#include <functional>
#include <string_view>

namespace veltra::test {

/// One call, before it is made, by the name or path it is given.
struct FileStep {
    std::string_view name;
};

/// Shows `watch` every call of this process from now on, on the calling threads (never those
/// of a child it starts nor those `watch` makes itself), until it returns true or is replaced.
/// Each call is shown to a copy of `watch`: keep its state outside it. Set it only while no other
/// thread changes files.
void watch_file_steps(std::function<bool(const FileStep&)> watch);

/// Counts the calls `road` makes.
[[nodiscard]] int count_file_steps(const std::function<void()>& road);

}  // namespace veltra::test
