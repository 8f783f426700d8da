/*
 * Tests the rules that keep a relative path inside a managed folder. The text is judged first by
 * validate_relative_path; after that the folders on disk are examined for links, either from a
 * path with join_managed_path and ensure_no_link_in_path or from a root held open with
 * open_root_anchor. The ManagedPaths fixture builds a small real tree with a second folder beside
 * the root, and its tests expect the path-based and the anchored join to agree. The last tests
 * cover plain text conversions of paths. Expected messages are kept as constants, so a case shows
 * which rule refused a path and not merely that one did.
 */
#include "game/files/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "game/files/root_anchor.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {
namespace fs = std::filesystem;

constexpr const char* kRelative = "Недопустимый относительный путь.";
constexpr const char* kEscapes = "Путь выходит за папку профиля.";
constexpr const char* kWindowsName = "Недопустимое имя файла Windows.";
constexpr const char* kSegments = "Недопустимые сегменты пути.";
constexpr const char* kLink = "Переход через ссылку в управляемой папке запрещён.";

TEST(ValidateRelativePath, AcceptsPlainNames) {
    // Several names sit just beside the reserved Windows ones: COM0 and COM10 fall outside COM1 to
    // COM9, while CONSOLE, nul_file and .nul merely contain a device name. The last text has 1024
    // characters, the longest length accepted; the next test refuses 1025.
    for (const std::string& text : std::vector<std::string>{
             "a/b/c.jar", "COM0", "COM10", "CONSOLE", "nul_file", ".nul", "CLOCK", "a/.hidden/b",
             "libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1.jar", "папка/файл.txt",
             std::string(1024, 'x')}) {
        auto result = validate_relative_path(text);
        ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message;
        // Compares the raw text, because path equality works on components and would hide a change
        // such as a doubled separator.
        EXPECT_EQ(result->native(), text);
    }
}

TEST(ValidateRelativePath, RefusesWithTheFirstFailingRule) {
    // Order matters, since several texts break more than one rule. Segments are judged from left
    // to right: "a/.." escapes, but "a/CON/.." is refused for CON before the dots are reached. A
    // dot segment at the start counts as an escape, while one further in is a bad segment. Device
    // names match in either case, with any extension, and with superscript digits such as COM¹.
    // The NUL case passes its length of 3, as the literal would otherwise end after "a", and the
    // control characters are split from "b" so the hex escape does not swallow it.
    const std::pair<std::string, const char*> cases[] = {
        {"", kRelative},
        {std::string(1025, 'x'), kRelative},
        {"a\\b", kRelative},
        {"C:a", kRelative},
        {std::string("a\0b", 3), kRelative},
        {"a/\xFF", kRelative},
        {"/a", kEscapes},
        {"//server/share/x", kEscapes},
        {"../a", kEscapes},
        {"./a", kEscapes},
        {".", kEscapes},
        {"a/../b", kEscapes},
        {"a/..", kEscapes},
        {"a/./b", kSegments},
        {"a//b", kSegments},
        {"a/", kSegments},
        {"a/CON/b", kWindowsName},
        {"a/CON/..", kWindowsName},
        {"con", kWindowsName},
        {"Con.txt", kWindowsName},
        {"AUX.tar.gz", kWindowsName},
        {"com1", kWindowsName},
        {"LPT9.dll", kWindowsName},
        {"COM\u00B9", kWindowsName},
        {"lpt\u00B3.x", kWindowsName},
        {"con .log", kWindowsName},
        {"conin$", kWindowsName},
        {"name.", kWindowsName},
        {"name ", kWindowsName},
        {"a<b", kWindowsName},
        {"a|b", kWindowsName},
        {"a\"b", kWindowsName},
        {"a?b", kWindowsName},
        {"a*b", kWindowsName},
        {"a\x1f"
         "b",
         kWindowsName},
        {"a\x7f"
         "b",
         kWindowsName},
        {"a\u0085b", kWindowsName},
    };
    for (const auto& [text, message] : cases) {
        auto result = validate_relative_path(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), (GameError{GameErrorKind::Invalid, message})) << text;
    }
}

class ManagedPaths : public ::testing::Test {
protected:
    // Runs before each ManagedPaths test, so links made by one test are not there for the next.
    void SetUp() override {
        // An empty temporary path would make the joins below relative to the working directory, so
        // setup stops before creating anything.
        ASSERT_FALSE(temp_.path().empty());
        fs::create_directories(temp_ / "root/a/b");
        fs::create_directories(temp_ / "outside");
        // The five bytes written here are the size that EnsureNoLinkReportsTheEntry expects. The
        // temporary stream closes at the end of the statement, so the content is on disk before a
        // test looks.
        std::ofstream(temp_ / "root/a/b/c.jar") << "12345";
        std::ofstream(temp_ / "outside/file") << "x";
    }
    fs::path root() const { return temp_ / "root"; }
    test::TempDir temp_;
};

TEST_F(ManagedPaths, JoinsThroughRealFolders) {
    auto joined = join_managed_path(root(), "a/b/c.jar");
    ASSERT_TRUE(joined.has_value()) << joined.error().message;
    EXPECT_EQ(*joined, root() / "a" / "b" / "c.jar");
    // Missing folders on the way, and a missing root, are accepted.
    EXPECT_TRUE(join_managed_path(root(), "a/new/deeper/x.txt").has_value());
    EXPECT_TRUE(join_managed_path(temp_ / "not-yet", "x/y").has_value());
    // Relative text is checked before the disk.
    EXPECT_EQ(join_managed_path(root(), "../outside/file").error().message, kEscapes);

    // The same from the root held open, from the root or a folder below it.
    auto anchor = open_root_anchor(root());
    ASSERT_TRUE(anchor) << anchor.error().message;
    // The first argument is a full path that must lie at or below the held root, and the second is
    // relative to it. Here "b/c.jar" below root/a gives root/a/b/c.jar, the same as the path-based
    // join.
    auto below = anchor->join(root() / "a", "b/c.jar");
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_EQ(*below, root() / "a" / "b" / "c.jar");
    EXPECT_TRUE(anchor->join(root(), "a/new/deeper/x.txt"));
    EXPECT_TRUE(anchor->join(root(), "a/b/c.jar/x"));  // below a file counts as missing
    EXPECT_EQ(anchor->join(root(), "../outside/file").error().message, kEscapes);
    // The relative text "file" is harmless and the file exists; the refusal comes from the base
    // folder, which lies beside the held root.
    EXPECT_EQ(anchor->join(temp_ / "outside", "file").error().message, kEscapes);
}

TEST_F(ManagedPaths, RefusesALinkAnywhereFromTheRootDown) {
    // Four positions are set up: a linked folder in the middle, a link as the last component, a
    // link whose target does not exist, and a link standing in for the root itself. The dangling
    // one shows that a missing target does not make the link count as a missing folder.
    fs::create_directory_symlink(temp_ / "outside", root() / "a/linked");
    fs::create_symlink(temp_ / "outside/file", root() / "a/b/file-link");
    fs::create_symlink(temp_ / "missing", root() / "dangling");
    fs::create_directory_symlink(root(), temp_ / "root-link");
    // Kept as a string so that the slashes and dots appended below reach the function exactly as
    // written.
    const std::string root_link = (temp_ / "root-link").string();
    for (const auto& [base, relative] :
         std::vector<std::pair<fs::path, std::string>>{{root(), "a/linked/file"},
                                                       {root(), "a/linked"},
                                                       {root(), "a/b/file-link"},
                                                       {root(), "dangling/x"},
                                                       {root_link, "a/b/c.jar"},
                                                       // The system follows a link named so.
                                                       {root_link + "/", "a/b/c.jar"},
                                                       {root_link + "//", "a/b/c.jar"},
                                                       {root_link + "/.", "a/b/c.jar"},
                                                       {root_link + "/./", "a/b/c.jar"}}) {
        auto joined = join_managed_path(base, relative);
        ASSERT_FALSE(joined.has_value()) << base << " " << relative;
        EXPECT_EQ(joined.error(), (GameError{GameErrorKind::Invalid, kLink})) << base << " " << relative;
        // For the real root, opening succeeds and the link is met during the join. For the
        // spellings of root-link the anchor itself must refuse to open, so there is nothing to
        // join from.
        if (base == root()) {
            auto anchored = open_root_anchor(base).value().join(base, relative);
            ASSERT_FALSE(anchored.has_value()) << relative;
            EXPECT_EQ(anchored.error(), (GameError{GameErrorKind::Invalid, kLink})) << relative;
        } else {
            auto anchor = open_root_anchor(base);
            ASSERT_FALSE(anchor.has_value()) << base;
            EXPECT_EQ(anchor.error(), (GameError{GameErrorKind::Invalid, kLink})) << base;
        }
    }
    // Folders above the root are not examined.
    EXPECT_TRUE(join_managed_path(temp_ / "root-link/a", "b/c.jar").has_value());
}

TEST_F(ManagedPaths, EnsureNoLinkReportsTheEntry) {
    // The result has two layers: the outer one fails when a link is met, and the inner one is
    // empty when nothing exists at the path. Both have to be checked before the entry is read, and
    // a missing path is a success.
    auto file = ensure_no_link_in_path(root() / "a/b/c.jar");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->has_value());
    EXPECT_FALSE((*file)->is_directory);
    EXPECT_EQ((*file)->size, 5u);
    auto folder = ensure_no_link_in_path(root() / "a");
    ASSERT_TRUE(folder.has_value() && folder->has_value());
    EXPECT_TRUE((*folder)->is_directory);
    auto missing = ensure_no_link_in_path(root() / "missing/deeper");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    // Below a file counts as missing too.
    auto below_file = ensure_no_link_in_path(root() / "a/b/c.jar/x");
    ASSERT_TRUE(below_file.has_value());
    EXPECT_FALSE(below_file->has_value());
    fs::create_symlink(temp_ / "outside/file", root() / "link");
    EXPECT_EQ(ensure_no_link_in_path(root() / "link").error().message, kLink);
    fs::create_directory_symlink(temp_ / "outside", root() / "folder-link");
    for (const char* written : {"folder-link", "folder-link/", "folder-link//", "folder-link/."}) {
        // Built as text because the ending is the point: with a trailing slash or "/." the system
        // resolves the link and shows the folder behind it, so the check has to look at the name
        // without that ending.
        auto checked = ensure_no_link_in_path(root().string() + "/" + written);
        ASSERT_FALSE(checked.has_value()) << written;
        EXPECT_EQ(checked.error().message, kLink) << written;
    }
}

TEST(NormalPathForm, DropsEmptyAndDotPiecesOnly) {
    // A ".." piece stays, because removing it together with the piece before it would change the
    // meaning when that piece is a link. An absolute path keeps its single leading slash, "./"
    // shrinks to "." instead of to nothing, and empty text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/veltra", "/srv/veltra"},   {"/srv/veltra/", "/srv/veltra"}, {"/srv//veltra//", "/srv/veltra"},
        {"/srv/./veltra/.", "/srv/veltra"}, {"//srv/veltra", "/srv/veltra"}, {"/srv/../veltra/", "/srv/../veltra"},
        {"/", "/"},                       {"//./", "/"},                  {"a/./b/", "a/b"},
        {"./", "."},                      {"", ""},
    };
    for (const auto& [written, normal] : cases) EXPECT_EQ(normal_path_form(written).native(), normal) << written;
}

// The UNC form loses its marker but gets back the two leading backslashes of a share name. Text
// without the prefix passes through, except that a byte which is not UTF-8 becomes U+FFFD, the
// three bytes EF BF BD.
TEST(StripVerbatimPrefix, KeepsTheTextRules) {
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Games"), "C:\\Games");
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\srv\\share\\x"), "\\\\srv\\share\\x");
    EXPECT_EQ(strip_verbatim_prefix("C:\\Games"), "C:\\Games");
    EXPECT_EQ(strip_verbatim_prefix("/home/u/.local/share/veltra"), "/home/u/.local/share/veltra");
    EXPECT_EQ(strip_verbatim_prefix("/a\xFF"), "/a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veltra::game
