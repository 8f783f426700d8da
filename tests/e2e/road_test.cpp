// The new player's road in the real launcher inside the local world (tests/e2e/road_main.cpp):
// register, install into the chosen folder, play until the game ends, stop a start before the
// game window; then quit while the game runs and start again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "command_output.h"
#include "testing/budget.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"

namespace {

using veltra::e2e::run_command;

TEST(NewPlayerRoad, RegisterInstallPlayQuitAndRestart) {
    // Three launcher runs, an install and two games: the longest road of the suite, three and a
    // half minutes on a busy two-core machine.
    const veltra::test::Budget budget(std::chrono::minutes(7));
    if (!veltra::e2e::namespaces_available()) {
        GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";
    }
    ASSERT_TRUE(veltra::test::use_own_display());
    // The stages' saved session lives in a keyring no other test reads.
    ASSERT_TRUE(veltra::test::use_own_keyring());
    // The launcher's link socket goes into this folder (the road checks that it does).
    veltra::test::RuntimeFolder runtime;
    veltra::test::TempDir dir;
    const std::string bin = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
    const std::string data = (dir.path() / "data").string();
    const std::string log = (dir.path() / "world.log").string();
    const std::string road = bin + "veltra-e2e-road";
    // The three stages in one world: the game of "quit" outlives its launcher.
    const std::string stages = road + " road " + data + " " + log + " && " + road + " quit " + data + " " + log +
                               " && " + road + " restart " + data + " " + log;
    const auto outcome = run_command(std::string(VELTRA_TEST_SOURCE_DIR) + "/scripts/netns-run --devserver " + bin +
                                     "veltra-devserver --world-log " + log + " -- sh -c '" + stages + "' 2>&1");
    EXPECT_EQ(outcome.status, 0) << outcome.output << run_command("tail -n 40 " + log).output;
    for (const char* line : {"step: the play button opens the install-folder chooser",
                             "status Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266",
                             "step: its window names its pid", "step: ready again after the game ended",
                             "step: ready again without a game process", "PASSED road", "PASSED quit",
                             "step: the game of the earlier run is awaited", "step: ready once it ended",
                             "PASSED restart"}) {
        EXPECT_NE(outcome.output.find(line), std::string::npos) << line;
    }
    // The world saw each game join and leave; the game of "quit" stayed in until "restart",
    // whose sign-in with the saved session came meanwhile, ended it.
    const std::string world = run_command("cat " + log).output;
    const auto last_join = world.rfind("game server: Road_Player joined");
    const auto last_leave = world.rfind("game server: Road_Player left");
    const auto last_sign_in = world.rfind("/v1/session/refresh");
    ASSERT_NE(last_join, std::string::npos) << world;
    ASSERT_NE(last_leave, std::string::npos) << world;
    EXPECT_NE(world.find("game server: Road_Player left"), last_leave) << "the first game left";
    EXPECT_LT(last_join, last_sign_in) << world;
    EXPECT_LT(last_sign_in, last_leave) << world;
}

}  // namespace
