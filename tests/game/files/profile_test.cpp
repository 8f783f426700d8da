// profile.json: the default profile, the stored form and the accepted versions.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "game/files/profile.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;

namespace fs = std::filesystem;

TEST(GameProfileFile, MissingFileGivesTheDefaultAndWritesNothing) {
    test::TempDir dir;
    const auto profile = read_game_profile(dir.path());
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_EQ(*profile, default_game_profile());
    EXPECT_FALSE(fs::exists(profile_file_path(dir.path())));
}

TEST(GameProfileFile, SavesInRecordOrderAndReadsBack) {
    test::TempDir dir;
    GameProfile profile;
    profile.neoforge = "21.1.77";
    profile.pending = true;
    profile.installation = Installation{"installations/1.21.1-neoforge-21.1.77-0123456789abcdef", "1.21.1", "21.1.77",
                                       "neoforge-21.1.77", std::string(40, 'a'), "/usr/bin/java", "17",
                                       {ManagedFile{"a/b.jar", 18446744073709551615ull, std::string(64, 'b')}},
                                       {}};
    ASSERT_TRUE(save_game_profile(dir.path(), profile));
    const auto text = read_file(profile_file_path(dir.path()));
    EXPECT_EQ(text.rfind("{\n  \"format\": 1,\n  \"id\": \"main\",\n  \"name\": \"Veltra Minecraft\",", 0), 0u) << text;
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
    fs::create_directories(file.parent_path());
    const std::string base = R"("id": "main", "name": "n", "minecraft": "1.21.1", "loader": "neoforge")";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"{\"format\": 2, " + base + ", \"pending\": false}",
         "Профиль использует неподдерживаемый формат или версию; файл сохранён без изменений."},
        {"{\"format\": 1, \"id\": \"Main\", \"name\": \"n\", \"minecraft\": \"1.21.1\", \"loader\": \"neoforge\", "
         "\"pending\": false}",
         "Профиль использует неподдерживаемый формат или версию; файл сохранён без изменений."},
        {"{\"format\": 1, " + base + "}", ""},
        {"{\"format\": 4294967296, " + base + ", \"pending\": false}", ""},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::trunc) << c.text;
        const auto read = read_game_profile(dir.path());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, GameErrorKind::Invalid);
        if (!c.message.empty()) {
            EXPECT_EQ(read.error().message, c.message);
        } else {
            EXPECT_EQ(read.error().message.rfind("Некорректные метаданные: ", 0), 0u) << read.error().message;
        }
        EXPECT_EQ(read_file(file), c.text);
    }
}

}  // namespace
}  // namespace veltra::game
