// profile.json: the default profile, the stored form and the accepted versions.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "game/files/profile.h"
#include "game/files/profile_java.h"
#include "testing/files.h"
#include "held_root.h"
#include "testing/temp_dir.h"
#include "stored_profile.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;

namespace fs = std::filesystem;

// Reading must not have side effects: an absent record is an ordinary state answered with
// default_game_profile(), not an error.
TEST(GameProfileFile, MissingFileGivesTheDefaultAndWritesNothing) {
    test::TempDir dir;
    // The root itself, or only the record, not made yet.
    for (const fs::path& root : {dir / "not-made", dir.path()}) {
        const auto profile = read_game_profile(root);
        ASSERT_TRUE(profile) << root << ": " << profile.error().message;
        EXPECT_EQ(*profile, default_game_profile()) << root;
        EXPECT_FALSE(fs::exists(profile_file_path(root))) << root;
    }
    // Checked after both rounds, since the loop looks for the record and would not notice an empty
    // root folder left behind.
    EXPECT_FALSE(fs::exists(dir / "not-made"));
}

TEST(GameProfileFile, SavesInRecordOrderAndReadsBack) {
    test::TempDir dir;
    GameProfile profile;
    profile.neoforge = "21.1.77";
    profile.pending = true;
    // The file size is 2^64 - 1, the largest 64-bit value. It would lose digits if it passed
    // through a double on the way out or back, and the comparison at the end would then fail.
    profile.installation = Installation{"installations/1.21.1-neoforge-21.1.77-0123456789abcdef", "1.21.1", "21.1.77",
                                       "neoforge-21.1.77", std::string(40, 'a'), "/usr/bin/java", "17",
                                       {ManagedFile{"a/b.jar", 18446744073709551615ull, std::string(64, 'b')}},
                                       {}};
    ASSERT_TRUE(testing::store_profile(dir.path(), profile));
    const auto text = read_file(profile_file_path(dir.path()));
    // rfind with position 0 can match only at the start, so this tests a prefix. The keys come in
    // record order, "name" before "minecraft"; store_java_choice writes them sorted instead.
    EXPECT_EQ(text.rfind("{\n  \"format\": 1,\n  \"id\": \"main\",\n  \"name\": \"Veltra Minecraft\",", 0), 0u) << text;
    // The two unset Java fields are stored differently: java_override is written as null, while
    // java_preferred is left out altogether.
    EXPECT_NE(text.find("\"java_override\": null"), std::string::npos);
    EXPECT_EQ(text.find("java_preferred"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    const auto read = read_game_profile(dir.path());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, profile);
}

TEST(GameProfileFile, RefusesOtherVersionsAndBrokenRecordsWithoutTouchingThem) {
    test::TempDir dir;
    const auto file = profile_file_path(dir.path());
    // The tests write the record directly, so its folder has to exist first; an output stream does
    // not create folders.
    fs::create_directories(file.parent_path());
    // These 70 characters sit in the middle of most records, and the expected columns depend on
    // them. `{"format": 1, ` takes 14, so the base ends at 84 and the closing brace of the record
    // without `pending` is column 85. Adding `, "pending": false` reaches 102, and a second
    // "format" key then ends at 112. A change to this text shifts those numbers.
    const std::string base = R"("id": "main", "name": "n", "minecraft": "1.21.1", "loader": "neoforge")";
    struct Case {
        // An empty message means that just the general prefix for malformed metadata is expected.
        // It is used for format 4294967296, which is 2^32: the number counts as malformed, not as
        // an unsupported version.
        std::string text;
        std::string message;
    } cases[] = {
        {"{\"format\": 2, " + base + ", \"pending\": false}",
         "Профиль использует неподдерживаемый формат или версию; файл сохранён без изменений."},
        {"{\"format\": 1, \"id\": \"Main\", \"name\": \"n\", \"minecraft\": \"1.21.1\", \"loader\": \"neoforge\", "
         "\"pending\": false}",
         "Профиль использует неподдерживаемый формат или версию; файл сохранён без изменений."},
        {"{\"format\": 1, " + base + "}", "Некорректные метаданные: missing field `pending` at line 1 column 85"},
        {"{\"format\": 4294967296, " + base + ", \"pending\": false}", ""},
        {"[]", "Некорректные метаданные: invalid type: sequence, expected struct GameProfile at line 1 column 2"},
        // A key given twice is refused at every level, even where the later one would pass.
        {"{\"format\": 2, " + base + ", \"pending\": false, \"format\": 1}",
         "Некорректные метаданные: duplicate field `format` at line 1 column 112"},
        {"{\"format\": 1, " + base + ", \"pending\": false, \"zz\": 1, \"zz\": 2}",
         "Некорректные метаданные: duplicate field `zz` at line 1 column 117"},
        {"{\"format\": 1, " + base + ", \"pending\": false, \"installation\": {\"files\": [{\"size\": 1, "
         "\"size\": 2}]}}",
         "Некорректные метаданные: duplicate field `size` at line 1 column 149"},
        // Every system call would read the path only up to the NUL.
        {"{\"format\": 1, " + base + ", \"pending\": false, \"java_override\": \"/usr\\u0000/java\"}",
         "Некорректные метаданные: invalid value: string \"/usr\\u0000/java\", expected path string without NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the profile is read.
        std::ofstream(file, std::ios::trunc) << c.text;
        const auto read = read_game_profile(dir.path());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, GameErrorKind::Invalid);
        const std::string expected = c.message.empty() ? "Некорректные метаданные: " : c.message;
        // The unsupported-version text is compared whole. Malformed metadata is compared by its
        // beginning, so details after the listed part, such as a position, may follow.
        if (c.message.starts_with("Профиль")) {
            EXPECT_EQ(read.error().message, c.message);
        } else {
            EXPECT_EQ(read.error().message.rfind(expected, 0), 0u) << read.error().message;
        }
        // Storing a Java choice checks the stored record first and leaves the file as it is.
        const auto stored = store_java_choice(veltra::test::held_root(dir.path()), fs::path("/x"), JavaPreferredEdit::Set);
        ASSERT_FALSE(stored);
        // Storing has to fail with the very error that reading gives, which ties both functions to
        // the same checks.
        EXPECT_EQ(stored.error(), read.error());
        EXPECT_EQ(read_file(file), c.text);
    }
}

// Follows one record through Set, Keep and Remove, then through two refusals. The steps build on
// each other, because the file left by one call is the input of the next unless it is rewritten in
// between.
TEST(GameProfileFile, JavaChoiceEditsTheStoredDocument) {
    test::TempDir dir;
    const auto file = profile_file_path(dir.path());
    // No file: the default profile, keys in ascending order, java_preferred only when set.
    ASSERT_TRUE(store_java_choice(veltra::test::held_root(dir.path()), fs::path("/opt/jdk/bin/java"), JavaPreferredEdit::Set));
    // Set puts the path into both java_override and java_preferred. The whole text is compared, so
    // this also fixes the ascending key order, the written nulls and the absence of a final
    // newline.
    EXPECT_EQ(read_file(file), R"({
  "format": 1,
  "id": "main",
  "installation": null,
  "java_override": "/opt/jdk/bin/java",
  "java_preferred": "/opt/jdk/bin/java",
  "last_error": null,
  "loader": "neoforge",
  "minecraft": "1.21.1",
  "name": "Veltra Minecraft",
  "neoforge": null,
  "pending": false
})");
    // An extra key survives; Keep leaves the preference, Remove deletes it, no path is null.
    std::ofstream(file, std::ios::trunc)
        << R"({"format": 1, "id": "main", "name": "n", "minecraft": "1.21.1", "loader": "neoforge", "pending": true,)"
           R"( "java_preferred": "/mine", "zz_extra": [1]})";
    ASSERT_TRUE(store_java_choice(veltra::test::held_root(dir.path()), fs::path("/auto/java"), JavaPreferredEdit::Keep));
    // From here on the file is parsed and looked at by key, since the layout has been checked
    // above and what matters is which values survive the edit.
    auto document = nlohmann::json::parse(read_file(file));
    EXPECT_EQ(document["java_override"], "/auto/java");
    EXPECT_EQ(document["java_preferred"], "/mine");
    // The profile record has no field of this name, so the key survives only if the stored
    // document itself is edited; decoding into a GameProfile and writing that back would drop it.
    EXPECT_EQ(document["zz_extra"], nlohmann::json::array({1}));
    EXPECT_EQ(document["pending"], true);
    // No path together with Remove clears the choice: the override stays as a null key, while the
    // preference key disappears.
    ASSERT_TRUE(store_java_choice(veltra::test::held_root(dir.path()), std::nullopt, JavaPreferredEdit::Remove));
    document = nlohmann::json::parse(read_file(file));
    EXPECT_TRUE(document["java_override"].is_null());
    // Uses contains() because operator[] on a mutable object inserts a missing key as null, which
    // would hide whether it was there.
    EXPECT_FALSE(document.contains("java_preferred"));
    // Refused: an unsupported stored profile, and a path that is not UTF-8.
    const std::string other = R"({"format": 2, "id": "main", "name": "n", "minecraft": "1.21.1", "loader": "neoforge", "pending": false})";
    std::ofstream(file, std::ios::trunc) << other;
    EXPECT_FALSE(store_java_choice(veltra::test::held_root(dir.path()), fs::path("/x"), JavaPreferredEdit::Set));
    EXPECT_EQ(read_file(file), other);
    // With the record gone, the next call starts from the default profile, so the bad path is the
    // one remaining reason to refuse, and the file must not appear as a result.
    fs::remove(file);
    auto refused = store_java_choice(veltra::test::held_root(dir.path()), fs::path("/bad\xff"), JavaPreferredEdit::Set);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Некорректные метаданные: path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace veltra::game
