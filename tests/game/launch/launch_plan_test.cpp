// The text work of the launch plan: placeholders, paths relative to the game folder, the
// protected class path, the log configuration URL and the JVM argument file.

#include "game/launch/launch_plan.h"

#include <gtest/gtest.h>

#include "support/url.h"
#include "testing/files.h"

namespace veltra::game {
namespace {

// The values contain no placeholder themselves. No auth_ name is listed, so a case that uses one
// shows how a name missing from the table is treated.
const PlaceholderTable kTable = {
    {"classpath_separator", ":"},
    {"library_directory", "../installations/a/libraries"},
    {"version_name", "neoforge-21.1.77"},
};

TEST(LaunchTemplate, ExpandsTableNamesAndKeepsPlayerNames) {
    struct Case {
        const char* argument;
        const char* expanded;
    };
    // auth_access_token and auth_uuid are missing from kTable, yet come back unchanged instead of
    // failing. An empty name and an unclosed brace count as plain text, and empty input gives
    // empty output.
    const Case cases[] = {
        {"${auth_access_token}", "${auth_access_token}"},
        {"--uuid=${auth_uuid}", "--uuid=${auth_uuid}"},
        {"-p", "-p"},
        {"${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar",
         "../installations/a/libraries/a.jar:../installations/a/libraries/b.jar"},
        {"-DignoreList=client-extra,${version_name}.jar", "-DignoreList=client-extra,neoforge-21.1.77.jar"},
        {"${}", "${}"},
        {"${unclosed", "${unclosed"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto expanded = expand_launch_template(c.argument, kTable);
        ASSERT_TRUE(expanded.has_value()) << c.argument;
        EXPECT_EQ(*expanded, c.expanded);
    }
    // Each pair holds the argument and the bare name the error must quote. The auth_ prefix alone
    // does not let a name through, and case matters. In the last pair the inner name is replaced
    // first, giving ${aneoforge-21.1.77}, and that new name is then refused.
    const std::pair<const char*, const char*> refused[] = {
        {"${auth_session}", "auth_session"},
        {"x${AUTH_UUID}", "AUTH_UUID"},
        {"${a${version_name}}", "aneoforge-21.1.77"},
    };
    for (auto [argument, name] : refused) {
        auto expanded = expand_launch_template(argument, kTable);
        ASSERT_FALSE(expanded.has_value()) << argument;
        EXPECT_EQ(expanded.error(), game_error(GameErrorKind::Invalid, std::string("Неизвестный параметр запуска: ") + name));
    }
    // A value that itself holds a placeholder is checked like the rest of the text.
    auto nested = expand_launch_template("${version_name}", {{"version_name", "${secret}"}});
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().message, "Неизвестный параметр запуска: secret");
}

TEST(LaunchTemplate, VersionPlaceholdersLeaveNothingOpen) {
    auto filled = expand_version_placeholders("--username=${auth_player_name}", {{"auth_player_name", "Steve"}});
    ASSERT_TRUE(filled.has_value());
    EXPECT_EQ(*filled, "--username=Steve");
    // Unlike expand_launch_template, the error carries the whole partly filled text rather than
    // the open name: a becomes 1, b has no value, so the message ends in 1-${b}.
    auto left = expand_version_placeholders("${a}-${b}", {{"a", "1"}});
    ASSERT_FALSE(left.has_value());
    EXPECT_EQ(left.error().message, "Неподдерживаемый параметр версии: 1-${b}");
}

TEST(LaunchPaths, RelativeToTheGameFolder) {
    const std::filesystem::path root = "/home/игрок/Veltra Game";
    // The game folder lies three components below the root (profiles, main, game), so the result
    // climbs three times before it descends to the target.
    auto up = relative_to_game_dir(root, root / "profiles/main/game", root / "installations/x/libraries");
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(*up, "../../../installations/x/libraries");
    auto same = relative_to_game_dir(root, root, root / "a.jar");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, "a.jar");
    // "Veltra Gamex" begins with the text of the root but is another folder. Paths have to be
    // compared by whole components, since a plain string prefix test would accept it.
    for (const char* outside : {"/home/other/a.jar", "/home/игрок/Veltra Gamex/a.jar", "/"}) {
        auto refused = relative_to_game_dir(root, root / "game", outside);
        ASSERT_FALSE(refused.has_value()) << outside;
        EXPECT_EQ(refused.error().message, "Путь JVM находится вне активного игрового каталога.");
    }
    // The game folder must lie under the root as well, even when the target does.
    EXPECT_FALSE(relative_to_game_dir(root, "/elsewhere", root / "a").has_value());
    EXPECT_EQ(forward_slash_path("a\\b/c"), "a/b/c");
}

// A root written with a separator at the end, doubled separators or "." pieces names the same
// folder: no component of the paths below it is skipped, and none is read past their end.
TEST(LaunchPaths, RootWrittenWithExtraSeparatorsOrDots) {
    const std::filesystem::path root = "/srv/veltra";
    struct Case {
        std::filesystem::path written_root;
        std::filesystem::path game_directory;
        std::filesystem::path target;
        const char* relative;
    };
    // std::filesystem yields an empty last component for a path that ends in a separator. If it
    // were counted, "/srv/veltra/" would seem one component longer than "/srv/veltra", and the
    // walk below the root would start one name too late. The last case pins that a target equal to
    // the game folder gives an empty string, not ".".
    const Case cases[] = {
        {"/srv/veltra/", "/srv/veltra/profiles/main/game", root / "veltra-auth/bootstrap.jar",
         "../../../veltra-auth/bootstrap.jar"},
        {"/srv/veltra/.", root / "profiles/main/game", "/srv/veltra/./installations/x/libraries",
         "../../../installations/x/libraries"},
        {"/srv//veltra//", root / "profiles//main/game/", root / "a.jar", "../../../a.jar"},
        {"/srv/veltra/", root, root / "a.jar", "a.jar"},
        {"/srv/veltra/", "/srv/veltra/", "/srv/veltra/", ""},
    };
    for (const Case& c : cases) {
        auto relative = relative_to_game_dir(c.written_root, c.game_directory, c.target);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(relative.has_value()) << c.written_root << " " << c.game_directory << ": " << relative.error().message;
        EXPECT_EQ(*relative, c.relative) << c.written_root << " " << c.game_directory;
    }
    auto outside = relative_to_game_dir("/srv/veltra/", root / "game", "/srv/veltra-other/a.jar");
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().message, "Путь JVM находится вне активного игрового каталога.");
}

TEST(ProtectedClasspath, BootstrapFirstAndModulePathLeftOut) {
    std::vector<std::string> arguments = {"-p", "a.jar:b.jar", "-cp", "a.jar:c.jar:d.jar", "x"};
    // The list is edited in place. a.jar is also on the module path after -p, so it drops out of
    // the class path, and boot.jar goes in front of what remains.
    ASSERT_TRUE(protected_classpath(arguments, "boot.jar").has_value());
    EXPECT_EQ(arguments, (std::vector<std::string>{"-p", "a.jar:b.jar", "-cp", "boot.jar:c.jar:d.jar", "x"}));

    // The module path is found even after the class path option. y.jar is not on the class path,
    // so nothing is removed, and the empty entry and the repeated x.jar survive. Only the first
    // class path option is rewritten; the later -cp keeps z.
    std::vector<std::string> long_form = {"--class-path", "x.jar::x.jar", "--module-path", "y.jar", "-cp", "z"};
    ASSERT_TRUE(protected_classpath(long_form, "boot.jar").has_value());
    EXPECT_EQ(long_form[1], "boot.jar:x.jar::x.jar");
    EXPECT_EQ(long_form[5], "z");

    // Refused are a -cp with no value after it, the spelling -classpath, and an empty list. The
    // loop variable is a copy because elements of an initializer list are const, while the call
    // needs a list it can change.
    for (std::vector<std::string> refused : {std::vector<std::string>{"-Xmx2G", "-cp"},
                                             std::vector<std::string>{"-classpath", "a"}, std::vector<std::string>{}}) {
        auto result = protected_classpath(refused, "boot.jar");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "Нет classpath для защищённого запуска.");
    }
}

TEST(LaunchFiles, LogConfigurationUrlNamesTheSamePath) {
    // Each path could change its meaning if copied into a URL unescaped. A literal %41 would
    // decode to A, %2e%2e would act as a parent folder, # and ? would cut the path short, and a
    // trailing space would be stripped. The bytes ff fe 80 are not valid UTF-8, so they must
    // survive as bytes.
    const std::string paths[] = {
        "/home/u/my\\games/log_configs/client.xml",
        "/home/u/Veltra Game/client.xml ",
        "/a/%41%2e%2e/%2e%2e/client.xml",
        "/a/#x/?y/client.xml",
        "/a^b|c[d]e/client.xml",
        "/c|/client.xml",
        "/C:/client.xml",
        "/a/\xff\xfe\x80.xml",
        "/home/игрок/client.xml",
        "/a\t\n\r\x7f/client.xml",
        "/a;b=c@d,e+f&g$h!i'j(k)l*m~n_o-p/client.xml",
        "/home/u/Veltra Game+/client.xml",
        "//server/share//client.xml",
        "/a/\"<>`{}/client.xml",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto url = require_absolute_log_config(path);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(test::path_named_by_file_url(*url), path);
        // Parsing and writing the URL again must give the same text, so a reader that normalises
        // URLs still sees the same path.
        EXPECT_EQ(Url::parse(*url)->href(), *url);
    }
    // Pins the exact spelling, which the round trip alone leaves open: the plus sign is escaped as
    // %2B, while the semicolon stays as it is.
    EXPECT_EQ(*require_absolute_log_config("/home/u/my\\games/a^b|c[d];e+f.xml"),
              "file:///home/u/my%5Cgames/a%5Eb%7Cc%5Bd%5D;e%2Bf.xml");
}

TEST(LaunchFiles, LogConfigurationUrlAndArgumentFileQuoting) {
    auto url = require_absolute_log_config("/home/игрок/Veltra Game/log_configs/client-1.12.xml");
    ASSERT_TRUE(url.has_value());
    // Escaping works on UTF-8 bytes, so one Cyrillic letter becomes two escapes: the first letter
    // of the folder name is D0 B8, written %D0%B8.
    EXPECT_EQ(*url, "file:///home/%D0%B8%D0%B3%D1%80%D0%BE%D0%BA/Veltra%20Game/log_configs/client-1.12.xml");
    EXPECT_EQ(*require_absolute_log_config("/a/100%#?.xml"), "file:///a/100%25%23%3F.xml");
    auto relative = require_absolute_log_config("log_configs/client.xml");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().message, "Путь конфигурации игрового журнала должен быть абсолютным.");

    // Quotes are added even where nothing needs escaping, so an empty argument still appears as a
    // pair of quotes. Backslashes and quotes gain a backslash, line breaks become \n and \r so
    // that an argument stays on one line, and non-ASCII text passes through unchanged.
    const std::pair<std::string_view, std::string_view> quoted[] = {
        {"a\\b c\"d", "\"a\\\\b c\\\"d\""},
        {"", "\"\""},
        {"line\nnext\r", "\"line\\nnext\\r\""},
        {"-Dx=Ä", "\"-Dx=Ä\""},
    };
    for (auto [argument, expected] : quoted) EXPECT_EQ(escape_jvm_argfile(argument), expected);
}

}  // namespace
}  // namespace veltra::game
