#pragma once
// A test that needs a process of its own (another locale, a second launcher at work beside
// the first) runs again as a child: this test program, started with exec, running only that
// test, told its role through the environment.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace veltra::test {

/// Starts this program again running only the current test, with our environment and
/// `environment` (NAME=value entries, each replacing ours of the same name), its standard
/// output a pipe. The child ends with this program and is killed when released unwaited.
/// Nothing, with the reason as a test failure, when it could not start.
[[nodiscard]] std::optional<platform::ChildProcess> rerun_current_test(
    const std::vector<std::string>& environment);

/// Everything `child` writes to its standard output until it closes it, or until `limit` has
/// passed (then "<no end>" follows what came).
[[nodiscard]] std::string read_output(platform::ChildProcess& child,
                                      std::chrono::milliseconds limit);

}  // namespace veltra::test
