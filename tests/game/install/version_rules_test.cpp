// The native archives this system unpacks: the Linux classifier of either form of native
// library, and the entries an older library keeps out of the natives folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/install/version_rules.h"
#include "held_root.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Describes one download under its path. The sha1 is forty letters, the length of a hex SHA-1, and
// the size is 1, because the tests here compare chosen targets and fetch nothing.
json artifact(const std::string& path) {
    return json{{"path", path}, {"url", "https://libraries.minecraft.net/" + path}, {"sha1", std::string(40, 'a')},
                {"size", 1}};
}

json allowed_on(const std::string& os) {
    return json::array({json{{"action", "allow"}, {"os", {{"name", os}}}}});
}

// The list mixes both forms: lwjgl gives its natives as separate entries picked by their rules,
// jinput as classifiers picked by its natives map. On Linux natives-linux-${arch} becomes
// natives-linux-64, the key its classifiers hold. The exclude list has the number 7 beside a text,
// and the selection still succeeds.
TEST(NativeLibraries, TakeTheLinuxClassifierAndIgnoreTheirExtractList) {
    test::TempDir dir;
    const fs::path libraries = dir.path() / "libraries";
    const auto root = test::held_root(dir.path());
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
    const auto selection = select_libraries(list, libraries, root);
    ASSERT_TRUE(selection) << selection.error().message;
    std::vector<std::string> targets;
    for (const auto& job : selection->jobs) targets.push_back(job.target.filename().string());
    EXPECT_EQ(targets, (std::vector<std::string>{"lwjgl.jar", "lwjgl-natives-linux.jar", "jinput-linux.jar"}));
    // Jobs follow the list, but natives come out in path order: jinput stands last in the list and
    // first here. The plain lwjgl.jar is a job and no native.
    EXPECT_EQ(selection->natives,
              (std::vector<fs::path>{libraries / "jinput-linux.jar", libraries / "lwjgl-natives-linux.jar"}));

    // An older native library without a download for this system cannot be installed.
    json windows_only = list[3];
    // Works on a copy of the jinput entry. Its natives map still names a Linux key, so the lookup
    // finds nothing and the whole selection fails instead of leaving the library out.
    windows_only["downloads"]["classifiers"].erase("natives-linux-64");
    const auto missing = select_libraries(json::array({windows_only}), libraries, root);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              game_error(GameErrorKind::Invalid, "Отсутствует native-библиотека для текущей платформы."));

    // The classifier is looked up whole: one with a NUL does not find the entry named by its
    // text before the NUL.
    json cut = list[3];
    // The length is given because a plain literal would end at the NUL: 21 characters of
    // natives-linux-${arch}, the NUL, and 4 of -old make 26. Cut at the NUL, the key would become
    // natives-linux-64 and match.
    cut["natives"]["linux"] = std::string("natives-linux-${arch}\0-old", 26);
    const auto refused = select_libraries(json::array({cut}), libraries, root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              game_error(GameErrorKind::Invalid, "Отсутствует native-библиотека для текущей платформы."));
}

// Texts are kept, while the number, the null and the bare list are passed over. The osx object is
// not allowed, the linux object adds its two values in place, and an empty value adds nothing. The
// placeholder ${classpath} comes back unexpanded.
TEST(VersionArguments, TextsAndAllowedValuesInOrder) {
    const json document = json::parse(R"({"arguments": {"jvm": [
        "-Da=1", 5, {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": "-XstartOnFirstThread"},
        {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-Db=2", "-Dc=3"]},
        {"rules": [{"action": "allow"}], "value": []}, null, ["-Dskipped"], "${classpath}"
    ], "game": ["--demo"]}})");
    auto jvm = version_arguments(document, "jvm");
    ASSERT_TRUE(jvm.has_value());
    EXPECT_EQ(*jvm, (std::vector<std::string>{"-Da=1", "-Db=2", "-Dc=3", "${classpath}"}));
    EXPECT_EQ(*version_arguments(document, "game"), std::vector<std::string>{"--demo"});

    // A document, or a level of it, with the wrong type counts as having no arguments, so the
    // result is an empty list and no error.
    for (const char* absent : {R"([])", R"({})", R"({"arguments": 1})", R"({"arguments": {"jvm": {}}})"}) {
        auto none = version_arguments(json::parse(absent), "jvm");
        ASSERT_TRUE(none.has_value()) << absent;
        EXPECT_TRUE(none->empty()) << absent;
    }
    // An object is judged more strictly than a loose item: no value, a number as value, or one
    // number in a list of values fails the call. The "a" of the last case is not handed back as a
    // partial result.
    for (const char* bad : {R"({"rules": [{"action": "allow"}]})", R"({"value": 1})", R"({"value": ["a", 2]})"}) {
        const json document_with_bad = {{"arguments", {{"jvm", json::array({json::parse(bad)})}}}};
        auto refused = version_arguments(document_with_bad, "jvm");
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().message, "Некорректный аргумент версии.");
    }
}

// A key keeps group, name, classifier and extension. Absent parts stay empty, as in single::@jar,
// the extension is jar unless an @ gives one, even an empty one, and a fifth part such as e is
// dropped.
TEST(MergeLibraries, KeysLeaveOutTheVersion) {
    const std::pair<const char*, const char*> cases[] = {
        {"org.lwjgl:lwjgl:3.3.3", "org.lwjgl:lwjgl:@jar"},
        {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org.lwjgl:lwjgl:natives-linux@jar"},
        {"de.oceanlabs.mcp:mcp_config:1.21.1@zip", "de.oceanlabs.mcp:mcp_config:@zip"},
        {"single", "single::@jar"},
        {"a:b:c:d:e@", "a:b:d@"},
    };
    for (auto [name, key] : cases) EXPECT_EQ(library_merge_key(name), key) << name;
}

// Both asm entries reduce to org.ow2.asm:asm:@jar, so six inputs leave five, and the from field
// shows that the entry of the second document replaces the first one. The plain lwjgl precedes its
// natives because in their keys @ sorts before n.
TEST(MergeLibraries, SecondDocumentWinsAndKeysAreSorted) {
    const json minecraft = {{"libraries", json::array({
        json{{"name", "org.ow2.asm:asm:9.3"}, {"from", "minecraft"}},
        json{{"name", "com.google.guava:guava:32.1.2-jre"}},
        json{{"name", "org.lwjgl:lwjgl:3.3.3"}},
        json{{"name", "org.lwjgl:lwjgl:3.3.3:natives-linux"}},
    })}};
    const json neoforge = {{"libraries", json::array({
        json{{"name", "org.ow2.asm:asm:9.8"}, {"from", "neoforge"}},
        json{{"name", "net.neoforged:bus:8.0.2"}},
    })}};
    auto merged = merge_version_libraries(minecraft, neoforge);
    ASSERT_TRUE(merged.has_value());
    std::vector<std::string> names;
    for (const auto& library : *merged) names.push_back(library["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"com.google.guava:guava:32.1.2-jre", "net.neoforged:bus:8.0.2",
                                               "org.lwjgl:lwjgl:3.3.3", "org.lwjgl:lwjgl:3.3.3:natives-linux",
                                               "org.ow2.asm:asm:9.8"}));
    EXPECT_EQ((*merged)[4]["from"], "neoforge");

    auto without_lists = merge_version_libraries(json::object(), json::array());
    ASSERT_TRUE(without_lists.has_value());
    EXPECT_TRUE(without_lists->empty());

    // A library whose name is no text has no key to merge by, so the call fails instead of passing
    // it over.
    auto nameless = merge_version_libraries(json{{"libraries", json::array({json{{"name", 3}}})}}, json::object());
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error().message, "В метаданных нет поля name.");
}

}  // namespace
}  // namespace veltra::game
