/*
 * Checks how the launcher settings become text, load from disk and are saved back. The loading
 * tests put raw content or an odd kind of file at a path in a temporary folder, call load_settings
 * and judge its three results together: the settings, the optional notice and the writable flag.
 * What the load did to the folder is then read back through read_file and backups. The saving
 * tests go the other way and check what remains after a refused or interrupted save. For the
 * interruption a child process runs the settings_saver role, and both processes take their values
 * from saved_settings so that the texts can be compared.
 */
#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::app {
namespace {

using veltra::test::read_file;
using veltra::test::write_file;

namespace fs = std::filesystem;

// Matches on the name prefix alone and gives the copies in whatever order the folder lists them,
// so callers rely on the count and index the result only once it is known to hold one entry.
std::vector<fs::path> backups(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.corrupt-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Compared as a whole, both with the generated text and with the first saved file. There is no
// newline after the last brace, so a save that added one would fail, as would a changed default,
// key order or indent.
constexpr const char* kDefaultText =
    "{\n"
    "  \"version\": 2,\n"
    "  \"ram_gb\": 8,\n"
    "  \"window\": {\n"
    "    \"width\": 1200.0,\n"
    "    \"height\": 700.0,\n"
    "    \"position\": null,\n"
    "    \"remember_size\": false,\n"
    "    \"minimize_to_tray_on_play\": true,\n"
    "    \"minimize_to_tray_on_close\": false,\n"
    "    \"tray_hint_shown\": false\n"
    "  }\n"
    "}";

TEST(SettingsFile, DefaultsAreWrittenInTheFixedLayout) {
    EXPECT_EQ(settings_file_text(Settings{}), kDefaultText);
    Settings settings;
    settings.window.position = WindowPosition{-10, 20};
    // 1000.5 has an exact binary form, so the expected text needs no rounding digits.
    settings.window.width = 1000.5f;
    // Searches for a fragment that runs across three keys, which pins their order and the array
    // layout of the position, one number per line, without repeating the whole file.
    EXPECT_NE(settings_file_text(settings).find(
                  "    \"width\": 1000.5,\n    \"height\": 700.0,\n"
                  "    \"position\": [\n      -10,\n      20\n    ],\n"),
              std::string::npos)
        << settings_file_text(settings);
}

TEST(SettingsFile, MissingFileGivesDefaultsAndTheFirstSaveCreatesFolderAndFile) {
    test::TempDir temp;
    const fs::path path = temp / "VeltraLauncher" / "settings.json";
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.notice);
    // A missing file counts as writable, unlike one that exists but cannot be read.
    EXPECT_TRUE(loaded.writable);
    ASSERT_TRUE(save_settings(path, loaded.settings));
    EXPECT_EQ(read_file(path), kDefaultText);
}

// Files that load: what they give.
TEST(SettingsFile, AcceptedContent) {
    // Holds the values expected after loading, which differ from those in the text where the load
    // corrects them.
    struct Case {
        const char* text;
        std::uint8_t ram_gb;
        float width;
        float height;
        std::optional<WindowPosition> position;
    };
    // Numbers outside the allowed range are pulled to its nearest end: ram_gb 1 gives 2 and 40
    // gives 16, width 500 gives 1000 and height 10000 gives 8192. Of a repeated key the last one
    // counts, so 4 then 12 gives 12. Unknown keys are skipped at both levels. An array is read by
    // position as version, ram_gb, window, and the inner array as width, height, position;
    // elements missing at the end take their defaults, so an empty array is a valid file.
    const Case cases[] = {
        {R"({"version": 1, "ram_gb": 4})", 4, 1200.0f, 700.0f, std::nullopt},
        {R"({"ram_gb": 1})", 2, 1200.0f, 700.0f, std::nullopt},
        {R"({"ram_gb": 40})", 16, 1200.0f, 700.0f, std::nullopt},
        {R"({"window": {"width": 500, "height": 10000}})", 8, 1000.0f, 8192.0f, std::nullopt},
        {R"({"window": {"position": null, "width": 1300.25}})", 8, 1300.25f, 700.0f, std::nullopt},
        {R"({"window": {"position": [10, -20]}})", 8, 1200.0f, 700.0f, WindowPosition{10, -20}},
        {R"({"ram_gb": 4, "ram_gb": 12})", 12, 1200.0f, 700.0f, std::nullopt},
        {R"({"unknown": [1, {"x": 2}], "window": {"other": true}})", 8, 1200.0f, 700.0f,
         std::nullopt},
        {R"([0, 6, [1100, 650.5, [1, 2]]])", 6, 1100.0f, 650.5f, WindowPosition{1, 2}},
        {R"([])", 8, 1200.0f, 700.0f, std::nullopt},
    };
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    for (const auto& c : cases) {
        // The rows share one folder, so a backup made by an earlier row would still be there for
        // the check after the loop.
        write_file(path, c.text);
        const LoadedSettings loaded = load_settings(path);
        EXPECT_FALSE(loaded.notice) << c.text << ": " << loaded.notice.value_or("");
        EXPECT_TRUE(loaded.writable) << c.text;
        // The loaded version is 2 whatever the text says: the rows have 1, 0 or no version at all.
        EXPECT_EQ(loaded.settings.version, 2u) << c.text;
        EXPECT_EQ(loaded.settings.ram_gb, c.ram_gb) << c.text;
        EXPECT_EQ(loaded.settings.window.width, c.width) << c.text;
        EXPECT_EQ(loaded.settings.window.height, c.height) << c.text;
        EXPECT_EQ(loaded.settings.window.position, c.position) << c.text;
        // Corrections stay in memory: after the row with 40 the settings say 16 while the file
        // still says 40.
        EXPECT_EQ(read_file(path), c.text) << "loading writes nothing";
    }
    EXPECT_TRUE(backups(temp.path()).empty());
}

// Files that are malformed: defaults, a backup copy, the notice, and the file left in place.
TEST(SettingsFile, MalformedContentIsBackedUp) {
    // These fail on type or shape rather than on range. 300 does not fit the 8-bit ram_gb, while
    // 40 does and is merely clamped; 2147483648 is one more than a 32-bit signed integer holds. A
    // position needs exactly two numbers. Arrays may be short but not long: the window row has
    // eight elements for seven fields, and the last array row has four for three. 2.0 is no
    // integer, and an empty file is malformed although a missing one is not.
    const char* cases[] = {
        "",
        "{",
        R"({"ram_gb": 300})",
        R"({"ram_gb": -1})",
        R"({"window": {"width": "1200"}})",
        R"({"window": {"position": [10]}})",
        R"({"window": {"position": [1, 2, 3]}})",
        R"({"window": {"position": [1, 2147483648]}})",
        R"({"window": [1100, 650, null, true, true, true, true, 1]})",
        R"({"window": 5})",
        R"({"version": -1})",
        R"({"version": 2.0})",
        R"([2, 8, [], 1])",
        "\xEF\xBB\xBF{}",
    };
    for (const char* text : cases) {
        // A new folder for each text, because the check below expects exactly one copy and copies
        // of earlier texts would add up.
        test::TempDir temp;
        const fs::path path = temp / "settings.json";
        write_file(path, text);
        const LoadedSettings loaded = load_settings(path);
        EXPECT_EQ(loaded.settings, Settings{}) << text;
        ASSERT_TRUE(loaded.notice) << text;
        // Just the start and the end of the notice are fixed; the middle depends on the text that
        // failed.
        EXPECT_TRUE(loaded.notice->starts_with("Повреждённые настройки: ")) << *loaded.notice;
        EXPECT_TRUE(loaded.notice->ends_with(". Резервная копия: true")) << *loaded.notice;
        // Saving stays allowed here, in contrast to the oversized and the newer file, for which no
        // copy is expected.
        EXPECT_TRUE(loaded.writable) << text;
        const auto copies = backups(temp.path());
        ASSERT_EQ(copies.size(), 1u) << text;
        EXPECT_EQ(copies[0].extension(), ".json");
        EXPECT_EQ(read_file(copies[0]), text);
        EXPECT_EQ(read_file(path), text);
    }
}

TEST(SettingsFile, SizeLimitIsOneMebibyte) {
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    std::string text = R"({"ram_gb": 12})";
    // JSON allows spaces after the value, so the padding brings the file to exactly the limit
    // without changing its meaning. The text itself has 14 characters, so the limit less 14 spaces
    // are added.
    text.append(kMaxSettingsFileBytes - text.size(), ' ');
    write_file(path, text);
    const LoadedSettings exact = load_settings(path);
    EXPECT_FALSE(exact.notice);
    EXPECT_EQ(exact.settings.ram_gb, 12);

    // One byte more and still valid JSON, so the size alone must cause the refusal.
    write_file(path, text + " ");
    const LoadedSettings over = load_settings(path);
    EXPECT_EQ(over.notice, "Файл настроек слишком большой");
    EXPECT_FALSE(over.writable);
    EXPECT_EQ(over.settings, Settings{});
}

TEST(SettingsFile, NewerVersionIsLeftAlone) {
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    // The first text has a key this version knows. Its value 4 must not be taken over either: the
    // result is the full set of defaults.
    for (const char* text : {R"({"version": 3, "ram_gb": 4})", R"({"version": 99, "x": 1})"}) {
        write_file(path, text);
        const LoadedSettings loaded = load_settings(path);
        EXPECT_EQ(loaded.notice, "Новая версия настроек: файл сохранён без изменений");
        EXPECT_FALSE(loaded.writable);
        EXPECT_EQ(loaded.settings, Settings{});
        EXPECT_EQ(read_file(path), text);
    }
    EXPECT_TRUE(backups(temp.path()).empty());
}

TEST(SettingsFile, UnreadableFileIsNotWritable) {
    // A folder or a FIFO in place of the file: its metadata reads, its content does not. The
    // FIFO has no writer, so any read of it would wait for good: the load must not block.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "folder");
        test::TempDir temp;
        const fs::path path = temp / "settings.json";
        if (fifo) {
            // Mode 0600 lets the owner read, so the load is stopped by the kind of file and not by
            // its permissions.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            fs::create_directory(path);
        }
        const LoadedSettings loaded = load_settings(path);
        ASSERT_TRUE(loaded.notice);
        EXPECT_TRUE(loaded.notice->starts_with("Не удалось прочитать настройки: ")) << *loaded.notice;
        EXPECT_FALSE(loaded.writable);
        EXPECT_EQ(loaded.settings, Settings{});
    }
}

TEST(SettingsFile, SaveNormalisesAndReadOnlyFileKeepsItsContent) {
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    Settings settings;
    settings.version = 1;
    settings.ram_gb = 40;
    settings.window.width = 20000.0f;
    ASSERT_TRUE(save_settings(path, settings));
    const LoadedSettings loaded = load_settings(path);
    // Loading clamps as well, so these two values alone do not show what was written. The raw text
    // is searched too: its version 2 can only come from the save, which was given 1.
    EXPECT_EQ(loaded.settings.ram_gb, 16);
    EXPECT_EQ(loaded.settings.window.width, 8192.0f);
    EXPECT_NE(read_file(path).find("\"version\": 2,"), std::string::npos);
    EXPECT_EQ(settings.ram_gb, 40) << "the caller's copy is not changed";

    const std::string before = read_file(path);
    // Replacing a file by rename needs write permission on the folder, not on the file. The
    // refusal expected below therefore has to come from respecting the file's own mode.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    settings.ram_gb = 4;
    auto saved = save_settings(path, settings);
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(path), before);
    // Only settings.json is left: the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

    // A bare file name has no folder part, and the save answers with an error instead of writing
    // to the current folder.
    EXPECT_EQ(save_settings("settings.json", settings).error(), "Некорректный путь настроек");
}

// Another user of the folder may place links at every name a saver could foresee: none of
// them is opened, and the files they point to keep their content.
TEST(SettingsFile, SaveNeverWritesThroughALinkAtATemporaryName) {
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    const fs::path victim = temp / "victim.txt";
    write_file(victim, "keep me");
    // The second name is wrapped in std::string because a braced list in a range-for needs
    // elements of one type.
    for (const auto& name : {"settings." + std::to_string(::getpid()) + ".tmp", std::string("settings.tmp")}) {
        // Opening a hard link is opening the victim itself, and refusing to follow symbolic links
        // does not help against it. Both kinds are therefore laid out.
        fs::create_hard_link(victim, temp / name);
        fs::create_symlink(victim, temp / (name + ".json"));
    }
    Settings settings;
    settings.ram_gb = 6;
    ASSERT_TRUE(save_settings(path, settings));
    EXPECT_EQ(load_settings(path).settings.ram_gb, 6);
    EXPECT_EQ(read_file(victim), "keep me");
    // Three names: victim.txt and the two hard links. Symbolic links do not count, so a link that
    // was removed or replaced would lower the number.
    EXPECT_EQ(fs::hard_link_count(victim), 3u);
}

// The two settings a saver writes by turns.
Settings saved_settings(bool second) {
    Settings settings;
    settings.ram_gb = second ? 12 : 4;
    // With a position the text is longer than with null, so a file cut short or mixed from both
    // matches neither text.
    if (second) settings.window.position = WindowPosition{100, 200};
    return settings;
}

// A saver that writes <path> by turns until it is killed; says "saving" once under way.
const test::ChildRole settings_saver("settings-saver", [](const std::vector<std::string>& args) -> int {
    (void)save_settings(args.at(0), saved_settings(true));
    // Comes after one complete save, so the parent does not start its delay while the child is
    // still starting up.
    std::printf("saving\n");
    // Output to a pipe is buffered, and without the flush the parent would wait for the line in
    // vain.
    std::fflush(stdout);
    // Even turns write the second settings and odd turns the first, so the file keeps changing.
    // The loop has no end; the parent's kill is what stops it.
    for (int i = 0;; ++i) (void)save_settings(args.at(0), saved_settings(i % 2 == 0));
});

// A saver killed at any moment leaves settings.json whole: the old text or the new one.
TEST(SettingsFile, KilledWriterLeavesOldOrNewFile) {
    // The rounds share this folder, so whatever a killed saver leaves behind is there when the
    // next one starts.
    test::TempDir temp;
    const fs::path path = temp / "settings.json";
    const std::string first_text = settings_file_text(saved_settings(false));
    const std::string second_text = settings_file_text(saved_settings(true));
    ASSERT_TRUE(save_settings(path, saved_settings(false)));
    // The delay before the kill grows by 300 microseconds a round, from 500 in round 0 to 6200 in
    // round 19, so that the kills fall at different points of a save.
    for (int round = 0; round < 20; ++round) {
        test::TestChild saver("settings-saver", {path});
        ASSERT_EQ(saver.read_line(), "saving") << saver.output();
        ::usleep(static_cast<useconds_t>(500 + round * 300));
        saver.kill();
        const std::string text = read_file(path);
        EXPECT_TRUE(text == first_text || text == second_text) << "round " << round << ": " << text;
    }
}

}  // namespace
}  // namespace veltra::app
