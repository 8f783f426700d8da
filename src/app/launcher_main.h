#pragma once

#include <string>

#include "support/result.h"

namespace veltra::app {

/// The whole run of the launcher: the updater-mode check, the settings path, set-up and the
/// event loop. Returns the event loop's result, or the first error (its description is what
/// the process prints after "Error: ").
Result<int, std::string> launcher_main(int& argc, char** argv);

/// The process entry's share: runs launcher_main and turns its result into the exit status,
/// writing "Error: <description>" to standard error on failure.
int run_launcher(int& argc, char** argv);

}  // namespace veltra::app
