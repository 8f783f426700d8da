#pragma once
// The veltra-devserver program as a child of a test.

#include "testing/child.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace veltra::test {

/// The program on `state` as a child of the test, with a free port, `more` options and its log
/// going to `log_descriptor`.
TestChild start_world(const TempDir& dir, const std::filesystem::path& state, int log_descriptor,
                      const std::vector<std::string>& more = {});

}  // namespace veltra::test
