/*
 * Checks how options.txt and iris.properties are read into a snapshot, changed and written back,
 * on real files in a temporary folder. The two rewrite helpers take one file through the whole
 * path, from seed to read to write, and return the resulting bytes, so the tables can compare them
 * exactly. The other tests hold on to a snapshot while the file changes under it: a write must
 * then refuse and leave the new bytes alone, while a restore puts the old state back regardless.
 * The refusals are compared by their Russian messages, which the code under test must keep word
 * for word.
 */
#include "appearance/settings_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "held_root.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::appearance {
namespace {

namespace fs = std::filesystem;

/// Writes options.txt (or removes it for nothing), sets resourcePacks, writes, returns the file.
std::string rewrite_options(const test::TempDir& dir, const std::optional<std::string>& seed,
                            std::vector<std::string> packs, std::vector<std::string> incompatible = {}) {
    // Removing a file that does not exist is no error, so this also serves the first case, and no
    // case sees the file of the one before.
    fs::remove(dir / "options.txt");
    if (seed) test::write_file(dir / "options.txt", *seed);
    auto snapshot = read_options_resource_packs(testing::held_root(dir.path()), dir.path());
    EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().message);
    // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a
    // value, so the helper leaves by hand before it touches an empty result.
    if (!snapshot) return {};
    snapshot->resource_packs = std::move(packs);
    // An empty argument means "keep the incompatible list as read", not "clear it".
    if (!incompatible.empty()) snapshot->incompatible_resource_packs = std::move(incompatible);
    auto written = write_options_resource_packs(testing::held_root(dir.path()), *snapshot);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return test::read_file(dir / "options.txt");
}

TEST(OptionsFile, RewritesOnlyTheChangedLinesByteForByte) {
    test::TempDir dir;
    // 200 bytes short of 4 MiB: with the key line of 17 bytes before the change and 29 after it,
    // the file stays within the size limit both times.
    const std::string big(4'194'304 - 200, 'x');
    // A new key line takes the line ending the file already uses: "a:1\r\nb:2" first gets its
    // missing "\r\n", then the key with another. A key after a blank is not the key. Of two key
    // lines the first place and its ending stay and the second line goes.
    const struct {
        const char* name;
        std::optional<std::string> seed;
        std::string expected;
    } cases[] = {
        {"absent", std::nullopt, "version:3955\nresourcePacks:[\"file/A.zip\"]\n"},
        {"LF", "a:1\nresourcePacks:[]\nb:2\n", "a:1\nresourcePacks:[\"file/A.zip\"]\nb:2\n"},
        {"CRLF without the key", "a:1\r\nb:2", "a:1\r\nb:2\r\nresourcePacks:[\"file/A.zip\"]\r\n"},
        {"CRLF with the key", "a:1\r\nresourcePacks:[ \"x\" ] \r\nb:2\r\n", "a:1\r\nresourcePacks:[\"file/A.zip\"]\r\nb:2\r\n"},
        {"BOM before the key", "\xEF\xBB\xBFresourcePacks:[]\nz:1", "\xEF\xBB\xBFresourcePacks:[\"file/A.zip\"]\nz:1"},
        {"no final ending", "a:1\nresourcePacks:[]", "a:1\nresourcePacks:[\"file/A.zip\"]"},
        {"blank before the key", " resourcePacks:[\"k\"]\n", " resourcePacks:[\"k\"]\nresourcePacks:[\"file/A.zip\"]\n"},
        {"two key lines", "resourcePacks:[]\r\na:1\nresourcePacks:[\"old\"]\nb:2\n", "resourcePacks:[\"file/A.zip\"]\r\na:1\nb:2\n"},
        {"lone CR endings", "a:1\rb:2", "a:1\rb:2\rresourcePacks:[\"file/A.zip\"]\r"},
        {"4 MiB", "resourcePacks:[]\n" + big, "resourcePacks:[\"file/A.zip\"]\n" + big},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_options(dir, c.seed, {"file/A.zip"}), c.expected) << c.name;
    }
    // In a new file the incompatible list comes before the pack list, both after the version line.
    EXPECT_EQ(rewrite_options(dir, std::nullopt, {"file/A.zip"}, {"file/A.zip"}),
              "version:3955\nincompatibleResourcePacks:[\"file/A.zip\"]\nresourcePacks:[\"file/A.zip\"]\n");
    EXPECT_EQ(rewrite_options(dir, "a:1\n", {"q\"\\\x01é"}), "a:1\nresourcePacks:[\"q\\\"\\\\\\u0001é\"]\n");
}

TEST(OptionsFile, NoChangeTouchesNothingAndAnEditMeanwhileSurvives) {
    test::TempDir dir;
    // Writing this list anew would merge the two key lines into one, so the file shows whether an
    // unchanged list was really left unwritten.
    test::write_file(dir / "options.txt", "resourcePacks:[\"x\"]\nresourcePacks:[\"y\"]\n");
    const auto before = fs::last_write_time(dir / "options.txt");
    auto snapshot = read_options_resource_packs(testing::held_root(dir.path()), dir.path());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->resource_packs, std::vector<std::string>{"y"});  // the last line wins
    auto written = write_options_resource_packs(testing::held_root(dir.path()), *snapshot);
    ASSERT_TRUE(written);
    // Success carries a flag: false says that nothing had to be written.
    EXPECT_FALSE(*written);
    EXPECT_EQ(fs::last_write_time(dir / "options.txt"), before);

    snapshot->resource_packs = {"file/B.zip"};
    // The snapshot is now out of date: its bytes are no longer those on disk, and writing from it
    // would lose this edit.
    test::write_file(dir / "options.txt", "edited:1\n");
    written = write_options_resource_packs(testing::held_root(dir.path()), *snapshot);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Настройки Minecraft изменились. Повторите действие.");
    EXPECT_EQ(test::read_file(dir / "options.txt"), "edited:1\n");
}

TEST(OptionsFile, ReadRefusals) {
    test::TempDir dir;
    // Each expected text is only the beginning of the message, since what follows "Некорректные
    // метаданные: " is not fixed here. The last seed is one byte over the limit of 4,194,304.
    const struct {
        std::string seed;
        std::string expected;
    } cases[] = {
        {"a:\xFF\nresourcePacks:[]\n", "Файл options.txt должен быть в UTF-8."},
        {"resourcePacks:[] x\n", "Некорректные метаданные: "},
        {"resourcePacks:[1]\n", "Некорректные метаданные: "},
        {std::string(4'194'305, 'a'), "Слишком большой файл настроек оформления."},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "options.txt", c.seed);
        auto snapshot = read_options_resource_packs(testing::held_root(dir.path()), dir.path());
        ASSERT_FALSE(snapshot);
        EXPECT_TRUE(snapshot.error().message.starts_with(c.expected)) << snapshot.error().message;
    }
    // Exactly 4 MiB is still accepted, and a file without the key line is no error.
    test::write_file(dir / "options.txt", std::string(4'194'304, 'a'));
    EXPECT_TRUE(read_options_resource_packs(testing::held_root(dir.path()), dir.path()));
    fs::remove(dir / "options.txt");
    fs::create_directory(dir / "options.txt");
    EXPECT_EQ(
        read_options_resource_packs(testing::held_root(dir.path()), dir.path()).error().message,
        "Требуется обычный файл без ссылки.");
    // A link at the name is refused as a link, as the path guard's walk refuses it.
    fs::remove(dir / "options.txt");
    // The target is a valid settings file, so the link itself is the only reason left for a
    // refusal.
    test::write_file(dir / "elsewhere.txt", "resourcePacks:[]\n");
    fs::create_symlink(dir / "elsewhere.txt", dir / "options.txt");
    EXPECT_EQ(
        read_options_resource_packs(testing::held_root(dir.path()), dir.path()).error().message,
        "Ссылки и точки повторной обработки для оформления не поддерживаются.");
}

TEST(OptionsFile, RestorePutsTheOldBytesBackOrRemovesANewFile) {
    test::TempDir dir;
    test::write_file(dir / "options.txt", "a:1\r\n");
    auto snapshot = read_options_resource_packs(testing::held_root(dir.path()), dir.path());
    ASSERT_TRUE(snapshot);
    // Unlike a write, a restore does not mind that the file has changed since the snapshot was
    // read.
    test::write_file(dir / "options.txt", "changed");
    ASSERT_TRUE(restore_options_file(testing::held_root(dir.path()), *snapshot));
    EXPECT_EQ(test::read_file(dir / "options.txt"), "a:1\r\n");
    // A snapshot without contents stands for a file that did not exist when it was read, so
    // restoring it means removing the file.
    snapshot->contents.reset();
    ASSERT_TRUE(restore_options_file(testing::held_root(dir.path()), *snapshot));
    EXPECT_FALSE(fs::exists(dir / "options.txt"));
    // A file that is gone already cannot be removed: the restore says so.
    const auto again = restore_options_file(testing::held_root(dir.path()), *snapshot);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.starts_with("Ошибка файлов: ")) << again.error().message;
}

std::string rewrite_iris(const test::TempDir& dir, const std::optional<std::string>& seed, std::optional<std::string> pack) {
    // The whole folder goes, so without a seed the write has to make "config" as well as the file.
    fs::remove_all(dir / "config");
    if (seed) test::write_file(dir / "config/iris.properties", *seed);
    auto snapshot = read_iris_settings(testing::held_root(dir.path()), dir.path());
    EXPECT_TRUE(snapshot);
    if (!snapshot) return {};
    auto written = write_iris_settings(testing::held_root(dir.path()), *snapshot, pack);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return test::read_file(dir / "config/iris.properties");
}

TEST(IrisFile, WrittenKeysFirstEveryOtherLogicalLineUnchanged) {
    test::TempDir dir;
    // No pack means shaders off: both keys are still written, the pack with an empty value.
    EXPECT_EQ(rewrite_iris(dir, std::nullopt, std::nullopt), "enableShaders=false\nshaderPack=\n");
    // A comment never continues, so its final backslash does not swallow the shaderPack line below
    // it. That entry does continue, and its second line must go with it. The lone byte 0xE9 is not
    // valid UTF-8 and has to survive as it is.
    const std::string others =
        "# comment ending in a backslash \\\r\n"
        "shaderPack = old\\\r\n"
        "   continued.zip\r\n"
        "key\\ with\\ blank=\\u0041\xE9\r\n"
        "\r\n"
        "! other comment\r\n"
        "enableShaders : False\r\n"
        "last=value\\";
    const std::string kept =
        "# comment ending in a backslash \\\r\n"
        "key\\ with\\ blank=\\u0041\xE9\r\n"
        "\r\n"
        "! other comment\r\n"
        "last=value\\";
    EXPECT_EQ(rewrite_iris(dir, others, "Мой пак #1 \xF0\x9F\x98\x80.zip"),
              "enableShaders=true\r\nshaderPack=\\u041c\\u043e\\u0439\\ \\u043f\\u0430\\u043a\\ \\#1\\ \\ud83d\\ude00.zip\r\n" + kept);
}

TEST(IrisFile, ReadsValuesAsTheGameDoes) {
    test::TempDir dir;
    const struct {
        std::string text;
        bool enabled;
        std::optional<std::string> pack;
    } cases[] = {
        {"", true, std::nullopt},
        {"enableShaders = False\nshaderPack=(internal)\n", true, std::nullopt},
        {"enableShaders=false\nshaderPack=\n", false, std::nullopt},
        {"shaderPack=a\\\n  b.zip\nshaderPack=c.zip\n", true, "c.zip"},
        {"#x\\\nshaderPack=d.zip", true, "d.zip"},
        {"shaderPack=\\u004", true, std::nullopt},
        {"shaderPack:\\u00e9\\ud83d\\ude00\\q", true, "é\xF0\x9F\x98\x80q"},
        {"shaderPack \xE9.zip", true, "\xC3\xA9.zip"},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "config/iris.properties", c.text);
        auto snapshot = read_iris_settings(testing::held_root(dir.path()), dir.path());
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->shaders_enabled, c.enabled) << c.text;
        EXPECT_EQ(snapshot->shader_pack, c.pack) << c.text;
    }
}

TEST(IrisFile, SameChoiceWritesNothingAndAnEditMeanwhileSurvives) {
    test::TempDir dir;
    // There is no enableShaders line, yet shaders count as on, so choosing a.zip again is the same
    // choice and must not add the missing key.
    test::write_file(dir / "config/iris.properties", "shaderPack=a.zip\n");
    const auto before = fs::last_write_time(dir / "config/iris.properties");
    auto snapshot = read_iris_settings(testing::held_root(dir.path()), dir.path());
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(write_iris_settings(testing::held_root(dir.path()), *snapshot, "a.zip"));
    EXPECT_EQ(fs::last_write_time(dir / "config/iris.properties"), before);
    test::write_file(dir / "config/iris.properties", "other=1\n");
    // Turning shaders off differs from the snapshot's choice, so this write has something to do
    // and meets the edited file.
    auto written = write_iris_settings(testing::held_root(dir.path()), *snapshot, std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Настройки Iris изменились. Повторите действие.");
    EXPECT_EQ(test::read_file(dir / "config/iris.properties"), "other=1\n");
}

}  // namespace
}  // namespace veltra::appearance
