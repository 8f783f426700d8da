// The plan of an installed client from version documents shaped like the real ones: merged
// libraries once each in merge-key order, the module path and NeoForge arguments expanded,
// the log configuration, and the refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/diagnostics.h"
#include "game/folder_names.h"
#include "game/launch/launch_plan.h"
#include "swap_at_step.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds one library entry of a version document. The hash and size do not match the files SetUp
// writes, which hold the text "jar", so a successful plan rests on the files being there and not
// on their content. Null rules leave the key out, and an empty url stands for a library with
// nothing to download.
json library(const std::string& name, const std::string& path, json rules = nullptr, std::string url = "https://x/") {
    json value = {{"name", name},
                  {"downloads", {{"artifact", {{"path", path}, {"url", url}, {"sha1", std::string(40, 'a')}, {"size", 1}}}}}};
    if (!rules.is_null()) value["rules"] = std::move(rules);
    return value;
}

// A single allow rule for one system also shuts out the others: an entry for "windows" or "osx"
// must not reach the plan, one for "linux" must.
json only_on(const char* os) { return json::array({json{{"action", "allow"}, {"os", {{"name", os}}}}}); }

// The members are public because the cases in Refusals change the fixture through a
// LaunchPlanBuild reference, and the class TEST_F derives from it could not reach protected
// members that way.
class LaunchPlanBuild : public ::testing::Test {
public:
    // Refusals calls this again between its cases, so it assigns the profile and both documents
    // afresh and writes the library files anew instead of counting on an empty folder.
    void SetUp() override {
        // The Cyrillic letters and the space matter: they show up in the percent-encoded log
        // configuration address, while the library paths given to Java are relative and leave this
        // folder's name out.
        root_ = dir_ / "Игры Veltra";
        folder_ = profile_dir(root_) / "installations/neoforge-21.1.77";
        profile_.installation = Installation{};
        profile_.installation->directory = "installations/neoforge-21.1.77";
        profile_.installation->minecraft = "1.21.1";
        profile_.installation->neoforge = "21.1.77";
        profile_.installation->version_id = "neoforge-21.1.77";
        profile_.installation->java = "/opt/java/bin/java";
        profile_.installation->assets_index = "17";
        // Differs from the installation's own Java, so the plan shows which one wins, and has a
        // space that must survive as part of one path.
        profile_.java_override = "/opt/temurin 21/bin/java";

        // The parent document. Its libraries cover the cases of merging: an asm version the child
        // replaces, two epoll entries that differ by classifier and both stay, natives for a
        // foreign system, natives beside the plain lwjgl jar, and an entry without a download. The
        // macOS-only JVM argument must vanish too.
        minecraft_ = {
            {"id", "1.21.1"},
            {"mainClass", "net.minecraft.client.main.Main"},
            {"libraries", json::array({
                 library("org.ow2.asm:asm:9.3", "org/ow2/asm/asm/9.3/asm-9.3.jar"),
                 library("com.google.guava:guava:32.1.2-jre", "com/google/guava/guava-32.1.2-jre.jar"),
                 library("io.netty:netty-transport-native-epoll:4.1.97.Final:linux-x86_64", "netty/epoll-x86_64.jar",
                         only_on("linux")),
                 library("io.netty:netty-transport-native-epoll:4.1.97.Final:linux-aarch_64", "netty/epoll-aarch_64.jar",
                         only_on("linux")),
                 library("org.lwjgl:lwjgl:3.3.3:natives-windows", "lwjgl-natives-windows.jar", only_on("windows")),
                 library("org.lwjgl:lwjgl:3.3.3:natives-linux", "lwjgl-natives-linux.jar", only_on("linux")),
                 library("org.lwjgl:lwjgl:3.3.3", "lwjgl.jar"),
                 library("x.y:no-download:1", "no-download.jar", nullptr, ""),
             })},
            {"arguments",
             {{"jvm", json::array({"-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
                                   json{{"rules", only_on("osx")}, {"value", json::array({"-XstartOnFirstThread"})}}})},
              {"game", json::array({"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                                    "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                                    "${assets_index_name}", "--accessToken", "${auth_access_token}"})}}},
            {"logging", {{"client", {{"argument", "-Dlog4j.configurationFile=${path}"}, {"file", {{"id", "client-1.12.xml"}}}}}}},
        };
        // The child document. It repeats asm with a newer version, names its own main class, and
        // brings arguments that follow the parent's. The module path packs two jars into one
        // argument, so the separator placeholder has to be expanded inside a string.
        neoforge_ = {
            {"id", "neoforge-21.1.77"},
            {"inheritsFrom", "1.21.1"},
            {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
            {"libraries", json::array({library("org.ow2.asm:asm:9.8", "org/ow2/asm/asm/9.8/asm-9.8.jar"),
                                       library("net.neoforged:bus:8.0.2", "net/neoforged/bus-8.0.2.jar")})},
            {"arguments",
             {{"jvm", json::array({"-DlibraryDirectory=${library_directory}", "-p",
                                   "${library_directory}/net/neoforged/bus-8.0.2.jar${classpath_separator}"
                                   "${library_directory}/org/ow2/asm/asm/9.8/asm-9.8.jar",
                                   "--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler",
                                   "-DignoreList=client-extra,${version_name}.jar"})},
              {"game", json::array({"--fml.neoForgeVersion", "21.1.77", "--launchTarget", "forgeclient"})}}},
        };
        // The asm 9.3 jar is written although the plan must not use it, so its absence from the
        // classpath comes from merging and not from a missing file. The Windows natives and the
        // entry without a download get no file: choosing either would end in the missing library
        // refusal.
        for (const char* path : {"org/ow2/asm/asm/9.3/asm-9.3.jar", "com/google/guava/guava-32.1.2-jre.jar",
                                 "netty/epoll-x86_64.jar", "netty/epoll-aarch_64.jar", "lwjgl-natives-linux.jar",
                                 "lwjgl.jar", "org/ow2/asm/asm/9.8/asm-9.8.jar", "net/neoforged/bus-8.0.2.jar"}) {
            test::write_file(folder_ / "libraries" / path, "jar");
        }
        write_documents();
    }

    // The paths are fixed and do not follow the ids inside the documents. A test changes the JSON
    // in memory and must call this again before planning, or the plan reads the old text.
    void write_documents() const {
        test::write_file(folder_ / "versions/1.21.1/1.21.1.json", minecraft_.dump());
        test::write_file(folder_ / "versions/neoforge-21.1.77/neoforge-21.1.77.json", neoforge_.dump());
    }

    GameResult<LaunchPlan> plan(std::uint8_t ram = 4) const { return plan_checked_client(root_, profile_, {}, ram); }

    test::TempDir dir_;
    fs::path root_;
    fs::path folder_;
    GameProfile profile_;
    json minecraft_;
    json neoforge_;
};

TEST_F(LaunchPlanBuild, RealShapedDocuments) {
    auto built = plan();
    ASSERT_TRUE(built.has_value()) << built.error().message;
    const fs::path libraries = folder_ / "libraries";
    // Ten entries in the two documents become seven: the older asm, the Windows natives and the
    // entry without a download drop out. The order follows the merge key and not the documents, so
    // aarch_64 stands before x86_64 although it is listed after it, and the plain lwjgl before its
    // natives.
    EXPECT_EQ(built->classpath,
              (std::vector<fs::path>{libraries / "com/google/guava/guava-32.1.2-jre.jar",
                                     libraries / "netty/epoll-aarch_64.jar", libraries / "netty/epoll-x86_64.jar",
                                     libraries / "net/neoforged/bus-8.0.2.jar", libraries / "lwjgl.jar",
                                     libraries / "lwjgl-natives-linux.jar", libraries / "org/ow2/asm/asm/9.8/asm-9.8.jar"}));
    // Relative to the game folder, three levels up to the root and down again into the
    // installation. Such paths hold only while Java starts in the plan's working directory, which
    // is checked below.
    const std::string relative = "../../../profiles/main/installations/neoforge-21.1.77/libraries";
    std::string classpath;
    for (const auto& entry : built->classpath) {
        // Cuts the absolute libraries folder off each entry and puts the relative one in its
        // place, so the jar ".../libraries/lwjgl.jar" contributes "/lwjgl.jar" after the prefix.
        // The colon comes before each entry but the first.
        classpath += (classpath.empty() ? "" : ":") + relative + entry.string().substr(libraries.string().size());
    }
    // The first three arguments are in neither document and come from the launcher. The parent's
    // follow, then the child's, and the macOS flag is missing.
    const std::vector<std::string> jvm = {
        "-Xmx4G", "-Xms512M", "-Dfile.encoding=UTF-8",
        "-Djava.library.path=../../../profiles/main/installations/neoforge-21.1.77/natives", "-cp", classpath,
        "-DlibraryDirectory=" + relative, "-p",
        relative + "/net/neoforged/bus-8.0.2.jar:" + relative + "/org/ow2/asm/asm/9.8/asm-9.8.jar",
        "--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler",
        "-DignoreList=client-extra,neoforge-21.1.77.jar",
    };
    // The one extra argument is the log configuration, which comes last. It is checked by its two
    // ends because the middle depends on the temporary folder. Here the path is an absolute file
    // address, with each Cyrillic letter as two escaped bytes and the space as %20.
    ASSERT_EQ(built->jvm_arguments.size(), jvm.size() + 1);
    for (std::size_t i = 0; i < jvm.size(); ++i) EXPECT_EQ(built->jvm_arguments[i], jvm[i]) << i;
    EXPECT_TRUE(built->jvm_arguments.back().starts_with("-Dlog4j.configurationFile=file:///"));
    EXPECT_TRUE(built->jvm_arguments.back().ends_with(
        "/%D0%98%D0%B3%D1%80%D1%8B%20Veltra/profiles/main/installations/neoforge-21.1.77/log_configs/client-1.12.xml"));
    // The player name and access token placeholders stay as text in the plan, while the others are
    // replaced. The version is the child's id and the asset index comes from the profile, not from
    // a document. The folders here are absolute, unlike the library paths in the JVM arguments.
    EXPECT_EQ(built->game_arguments,
              (std::vector<std::string>{"--username", "${auth_player_name}", "--version", "neoforge-21.1.77",
                                        "--gameDir", game_dir(root_).string(), "--assetsDir",
                                        (root_ / "shared/assets").string(), "--assetIndex", "17", "--accessToken",
                                        "${auth_access_token}", "--fml.neoForgeVersion", "21.1.77", "--launchTarget",
                                        "forgeclient"}));
    EXPECT_EQ(built->java, "/opt/temurin 21/bin/java");
    EXPECT_EQ(built->main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
    EXPECT_EQ(built->working_directory, game_dir(root_));

    // The ordered parser keeps the keys as the file has them. The plain json type would sort them
    // and hide a change of order.
    const auto stored = nlohmann::ordered_json::parse(test::read_file(logs_dir(root_) / "launch-plan.json"));
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"java", "working_directory", "main_class", "jvm_arguments",
                                              "game_arguments", "classpath", "ram_gb", "veltra_session_required"}));
    EXPECT_EQ(stored["ram_gb"], 4);
    EXPECT_EQ(stored["veltra_session_required"], true);
    EXPECT_EQ(stored["classpath"].size(), 7u);
    // The client defaults ran after the plan.
    EXPECT_NE(test::read_file(game_dir(root_) / "options.txt").find("lang:ru_ru"), std::string::npos);
}

TEST_F(LaunchPlanBuild, MemoryIsClamped) {
    // The range is 2 to 16 GB. The rows try both borders and values beyond them: 0 and 1 rise to
    // 2, and 255, the largest value the parameter can hold, falls to 16.
    for (auto [ram, expected] : {std::pair{0, "-Xmx2G"}, {1, "-Xmx2G"}, {2, "-Xmx2G"}, {16, "-Xmx16G"}, {255, "-Xmx16G"}}) {
        auto built = plan(static_cast<std::uint8_t>(ram));
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->jvm_arguments.front(), expected);
        // The plan's number must agree with the Java argument. Skipping the four characters "-Xmx"
        // leaves "16G", and stoi stops at the letter, giving 16.
        EXPECT_EQ(built->ram_gb, std::stoi(std::string(expected).substr(4)));
    }
}

TEST_F(LaunchPlanBuild, Refusals) {
    struct Case {
        const char* name;
        std::function<void(LaunchPlanBuild&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"no installation", [](LaunchPlanBuild& t) { t.profile_.installation.reset(); }, "Клиент не установлен."},
        {"inheritance", [](LaunchPlanBuild& t) { t.neoforge_["inheritsFrom"] = "1.21"; }, "Неверное наследование версии NeoForge."},
        {"main class", [](LaunchPlanBuild& t) { t.neoforge_["mainClass"] = "net.minecraft.client.main.Main"; },
         "Неожиданный главный класс NeoForge."},
        {"no main class", [](LaunchPlanBuild& t) { t.neoforge_.erase("mainClass"); }, "В метаданных нет поля mainClass."},
        {"missing library", [](LaunchPlanBuild& t) { fs::remove(t.folder_ / "libraries/lwjgl.jar"); },
         "В classpath отсутствует библиотека."},
        {"unknown placeholder", [](LaunchPlanBuild& t) { t.neoforge_["arguments"]["game"].push_back("${auth_session}"); },
         "Неизвестный параметр запуска: auth_session"},
        {"log file without id", [](LaunchPlanBuild& t) { t.minecraft_["logging"]["client"]["file"].erase("id"); },
         "В метаданных нет поля id."},
        // A version id from the profile that leaves its folder names no document of the
        // installation, even where the path it spells leads back to one.
        {"version id leaving its folder",
         [](LaunchPlanBuild& t) {
             // The document carries the same odd id as the profile, so a comparison of the two
             // cannot be what refuses the plan.
             const std::string id = "x/../neoforge-21.1.77";
             t.profile_.installation->version_id = id;
             t.neoforge_["id"] = id;
             // The id appears twice in the document's path:
             // versions/x/../neoforge-21.1.77/x/../neoforge-21.1.77.json. The system resolves it
             // only if both "x" folders exist, and then it ends at the real document. The refusal
             // must therefore come from the spelling of the id and not from a file that was not
             // found.
             fs::create_directories(t.folder_ / "versions/x");
             fs::create_directories(t.folder_ / "versions/neoforge-21.1.77/x");
         },
         "Путь выходит за папку профиля."},
    };
    for (const auto& c : cases) {
        // Undoes the previous case, including the library it deleted. It has to run before the
        // change, since it would otherwise restore what the case just broke.
        SetUp();
        fs::remove(logs_dir(root_) / "launch-plan.json");
        c.change(*this);
        // Most changes touch only the JSON in memory and take effect with this write.
        write_documents();
        auto built = plan();
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error().message, c.message) << c.name;
        // A refused plan must leave no stored plan behind. The old file was removed before the
        // case, so one found here was written by this attempt.
        EXPECT_FALSE(fs::exists(logs_dir(root_) / "launch-plan.json")) << c.name;
    }
    SetUp();
    // Without a logging section nothing is added at the end, so the child's own last argument is
    // the final one.
    minecraft_.erase("logging");
    write_documents();
    auto without_logging = plan();
    ASSERT_TRUE(without_logging.has_value());
    EXPECT_EQ(without_logging->jvm_arguments.back(), "-DignoreList=client-extra,neoforge-21.1.77.jar");
}

// The installation folder (its copy holding other version documents) or the logs folder swapped
// for a link to a copy of itself outside the game root right before any step of the plan: the
// copy stays as it was, the plan is the installation's own or the refusal of a link, and with the
// folder back the next plan ends well. (The game folder's rows are the client defaults'.)
TEST_F(LaunchPlanBuild, AFolderSwappedForALinkAtAnyStepIsNeitherReadNorWritten) {
    const fs::path outside = dir_ / "outside";
    // The copy's document differs from the real one in its game arguments alone. It stays valid,
    // so a plan that read it would succeed and give itself away by ending in "copyclient".
    const auto copy_documents = [&](const fs::path& copy) {
        json other = neoforge_;
        other["arguments"]["game"] = json::array({"--launchTarget", "copyclient"});
        test::write_file(copy / "versions/neoforge-21.1.77/neoforge-21.1.77.json", other.dump());
    };
    const std::vector<veltra::test::SwappedFolder> folders = {
        {"installation", veltra::test::real_folder(folder_), copy_documents},
        {"logs", veltra::test::real_folder(logs_dir(root_)),
         [](const fs::path& copy) { test::write_file(copy / "launch-plan.json", "the copy's"); }},
    };
    // Without a log configuration, whose path is only joined, nothing else looks at the folder
    // again after the documents are read.
    minecraft_.erase("logging");
    // SetUp already wrote the documents with the logging section, so they must be written again
    // after it is erased.
    write_documents();
    // The logs folder has to exist before it can be swapped. Having both folders in place from the
    // start also keeps their creation out of the counted run, so its steps match those of the
    // later runs.
    fs::create_directories(logs_dir(root_));
    fs::create_directories(game_dir(root_));
    // An undisturbed run counts the file steps and so sets how many places the swap is tried at.
    // It also shows that the plan succeeds when nothing is swapped.
    const int steps = veltra::test::count_file_steps([&] { ASSERT_TRUE(plan()); });
    veltra::test::swap_before_each_step(
        folders, steps, outside, [&] { fs::remove(logs_dir(root_) / kDiagnosticsFileName); }, [&] { return plan(); },
        [](const GameResult<LaunchPlan>& built, const std::string& where) {
            veltra::test::ends_well_or_refuses_the_link(built, where);
            if (built) {
                // Success alone is not enough: the last argument tells whose document was read,
                // "forgeclient" for the installation's and "copyclient" for the copy's.
                EXPECT_EQ(built->game_arguments.back(), "forgeclient") << where;
            }
        },
        [&](const GameResult<LaunchPlan>&, const std::string& where) {
            // A plan that was cut short must leave nothing that spoils the next one, so a fresh
            // plan has to succeed after each swap, whether the disturbed one was built or refused.
            auto again = plan();
            ASSERT_TRUE(again) << where << ": " << again.error().message;
        });
}

}  // namespace
}  // namespace veltra::game

