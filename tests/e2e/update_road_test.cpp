// The launcher's self-update from end to end, in the namespace world under the test display:
// the built launcher (release 0.1.9) runs from a temporary install folder, "Обновить" is
// clicked in its real window, and the road ends in the window of whichever version runs last.
// The world's update repository offers the same program re-marked as 0.2.0.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "command_output.h"
#include "devserver/update_service.h"
#include "testing/budget.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"

namespace veltra::update_road {
namespace {

struct UpdateRoadCase {
    const char* name;
    bool new_version_exits;
    const char* final_line;  // the last start's card text, after its version
};

std::string update_road_read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the launcher and waits until a start reports how the update ended and that start
// has left its main function.
constexpr const char* kUpdateRoadScript = R"(dir=$1
"$dir/install/veltra-launcher" >>"$dir/launcher.out" 2>&1 &
i=0
while ! grep -q '^done ' "$dir/log" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 900 ] || { echo "no start reported the end" >&2; exit 3; }; sleep 0.1
done
pid=$(sed -n 's/^done //p' "$dir/log" | head -n 1)
i=0
while ! grep -qx "ended $pid" "$dir/log"; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "the last start did not end" >&2; exit 4; }; sleep 0.1
done
)";

const std::string kOldMarker = "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/0.1.9/release/";
const std::string kNewMarker = "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/0.2.0/release/";

class UpdateRoadTest : public ::testing::TestWithParam<UpdateRoadCase> {};

TEST_P(UpdateRoadTest, ClickInTheWindowEndsInTheLastStart) {
    // A launcher, its updater and the new launcher, each a program of its own in the world:
    // up to two and a half minutes on a busy two-core machine.
    const veltra::test::Budget budget(std::chrono::minutes(6));
    if (!veltra::e2e::namespaces_available()) GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";
    ASSERT_TRUE(veltra::test::use_own_display());
    ASSERT_TRUE(veltra::test::use_own_keyring());
    const UpdateRoadCase& road = GetParam();

    const std::string old_bytes = update_road_read(VELTRA_UPDATE_DRIVER_PATH);
    ASSERT_EQ(devserver::release_marker_in(old_bytes), kOldMarker) << "the build is not release 0.1.9";
    veltra::test::TempDir dir;
    for (const char* sub : {"install", "home", "config", "data", "cache", "game"}) {
        std::filesystem::create_directories(dir / sub);
    }
    const auto exe = dir / "install" / "veltra-launcher";
    std::filesystem::copy_file(VELTRA_UPDATE_DRIVER_PATH, exe);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    std::ofstream(dir / "road.sh") << kUpdateRoadScript;

    const std::string bin = std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
    const std::string d = dir.path().string();
    std::string command = "env HOME=" + d + "/home XDG_CONFIG_HOME=" + d + "/config XDG_DATA_HOME=" + d +
                          "/data XDG_CACHE_HOME=" + d + "/cache VELTRA_GAME_ROOT=" + d +
                          "/game VELTRA_UPDATE_DRIVER_DIR=" + d;
    if (road.new_version_exits) command += " VELTRA_UPDATE_DRIVER_NEW_EXITS=1";
    command += " " + std::string(VELTRA_TEST_SOURCE_DIR) + "/scripts/netns-run --devserver " + bin +
               "veltra-devserver --update-launcher " + VELTRA_UPDATE_DRIVER_PATH + " --world-log " + d +
               "/world.log -- sh " + d + "/road.sh " + d;
    const int status = std::system(command.c_str());

    const std::string log = update_road_read(dir / "log");
    std::string trace = "log:\n" + log + "launcher output:\n" + update_road_read(dir / "launcher.out") + "update folder:\n";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "install", ignored)) {
        trace += entry.path().string() + "\n";
        if (entry.path().extension() == ".json") trace += update_road_read(entry.path()) + "\n";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << trace;
    EXPECT_NE(log.find("0.1.9 click\n"), std::string::npos) << trace;
    EXPECT_NE(log.find(road.final_line), std::string::npos) << trace;
    const std::string installed = update_road_read(exe);
    if (road.new_version_exits) {
        EXPECT_NE(log.find("0.2.0 exits at once\n"), std::string::npos) << trace;
        EXPECT_TRUE(installed == old_bytes)
            << "the old executable was not restored byte for byte: " << installed.size()
            << " bytes, " << old_bytes.size()
            << " before, marked " << devserver::release_marker_in(installed) << "\n"
            << trace;
    } else {
        EXPECT_EQ(devserver::release_marker_in(installed), kNewMarker) << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, UpdateRoadTest,
    ::testing::Values(UpdateRoadCase{"NewVersionConfirms", false, "\n0.2.0 Установлена версия 0.2.0.\n"},
                      UpdateRoadCase{"NewVersionExitsAtOnce", true,
                                     "\n0.1.9 Обновление не завершилось. Можно продолжить работу с прежней "
                                     "версией.\n"}),
    [](const ::testing::TestParamInfo<UpdateRoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::update_road
