#pragma once
// The world's client as the launcher's own install leaves it, for the tests that start it.

#include <filesystem>
#include <optional>

#include "game/download/download_client.h"
#include "game/install/install.h"
#include "game/launch/launch_plan.h"
#include "testing/world.h"

namespace veltra::game::testing {

/// Installs the world's client into `root` through the launcher's download client and answers
/// its launch plan for 2 GB of memory.
[[nodiscard]] inline GameResult<LaunchPlan> install_world_client(veltra::test::World& world,
                                                                 const std::filesystem::path& root) {
    auto files = build_download_client(root, veltra::test::make_curl_hook(world));
    if (!files) return fail(files.error());
    if (auto installed = run_install(std::nullopt, ProgressReporter{}, *files, CancelSignal{}); !installed) {
        return fail(installed.error());
    }
    return build_launch_plan(*files, ProgressReporter{}, CancelSignal{}, 2);
}

}  // namespace veltra::game::testing
