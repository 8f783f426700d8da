// The native archives this system unpacks: the Linux classifier of either form of native
// library, and the entries an older library keeps out of the natives folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/install/version_rules.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json artifact(const std::string& path) {
    return json{{"path", path}, {"url", "https://libraries.minecraft.net/" + path}, {"sha1", std::string(40, 'a')},
                {"size", 1}};
}

json allowed_on(const std::string& os) {
    return json::array({json{{"action", "allow"}, {"os", {{"name", os}}}}});
}

TEST(NativeLibraries, TakeTheLinuxClassifierAndItsExclusions) {
    test::TempDir dir;
    const fs::path libraries = dir.path() / "libraries";
    const json list = json::array({
        json{{"name", "org.lwjgl:lwjgl:3.3.3"}, {"downloads", {{"artifact", artifact("lwjgl.jar")}}}},
        json{{"name", "org.lwjgl:lwjgl:3.3.3:natives-linux"},
             {"rules", allowed_on("linux")},
             {"downloads", {{"artifact", artifact("lwjgl-natives-linux.jar")}}}},
        json{{"name", "org.lwjgl:lwjgl:3.3.3:natives-windows"},
             {"rules", allowed_on("windows")},
             {"downloads", {{"artifact", artifact("lwjgl-natives-windows.jar")}}}},
        json{{"name", "net.java.jinput:jinput-platform:2.0.5"},
             {"natives", {{"linux", "natives-linux-${arch}"}, {"windows", "natives-windows"}}},
             {"extract", {{"exclude", json::array({"META-INF/", 7})}}},
             {"downloads",
              {{"classifiers",
                {{"natives-linux-64", artifact("jinput-linux.jar")},
                 {"natives-windows", artifact("jinput-windows.jar")}}}}}},
    });
    const auto selection = select_libraries(list, libraries);
    ASSERT_TRUE(selection) << selection.error().message;
    std::vector<std::string> targets;
    for (const auto& job : selection->jobs) targets.push_back(job.target.filename().string());
    EXPECT_EQ(targets, (std::vector<std::string>{"lwjgl.jar", "lwjgl-natives-linux.jar", "jinput-linux.jar"}));
    EXPECT_EQ(selection->natives,
              (std::vector<NativeArchive>{{libraries / "jinput-linux.jar", {"META-INF/"}},
                                          {libraries / "lwjgl-natives-linux.jar", {}}}));

    // An older native library without a download for this system cannot be installed.
    json windows_only = list[3];
    windows_only["downloads"]["classifiers"].erase("natives-linux-64");
    const auto missing = select_libraries(json::array({windows_only}), libraries);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              game_error(GameErrorKind::Invalid, "Отсутствует native-библиотека для текущей платформы."));
}

}  // namespace
}  // namespace veltra::game
