#include "game/launch/open_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

TEST(CheckFolderPathTest, FoldersAreResolvedAndEverythingElseRefused) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "game";
    fs::create_directories(folder);
    std::ofstream(dir.path() / "file") << "x";
    fs::create_directory_symlink(folder, dir.path() / "link");
    const std::string prefix = "Не удалось открыть папку «";

    auto resolved = check_folder_path(dir.path() / "link");
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, fs::canonical(folder));

    auto file = check_folder_path(dir.path() / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, GameErrorKind::Io);
    EXPECT_EQ(file.error().message,
              prefix + (dir.path() / "file").string() + "»: по этому пути находится файл, а не папка");

    auto missing = check_folder_path(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GameErrorKind::Io);
    EXPECT_TRUE(missing.error().message.starts_with(prefix + (dir.path() / "missing").string() + "»: "))
        << missing.error().message;
}

}  // namespace
}  // namespace veltra::game
