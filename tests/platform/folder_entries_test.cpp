#include "platform/folder_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::platform {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> kinds(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> seen;
    for (const FolderEntry& entry : entries) {
        const char* kind = entry.is_folder ? " folder" : entry.is_regular_file ? " file" : " other";
        seen.push_back(entry.name + kind);
    }
    std::ranges::sort(seen);
    return seen;
}

// The folder is opened, then moved away and a link to an outside folder put at its name: the
// listing and the removals stay in the folder that was opened, and no new open passes the link.
TEST(FolderEntries, AnOpenFolderStaysTheOneOpenedWhateverBecomesOfItsPath) {
    const test::TempDir dir;
    const fs::path root = dir / "root";
    test::write_file(root / "a/folder/x", "inside");
    fs::create_directories(root / "a/folder/sub");
    test::write_file(dir / "outside/x", "outside");
    fs::create_directory_symlink(dir / "outside", root / "a/folder/link");

    auto parent = open_folder(root);
    ASSERT_TRUE(parent) << parent.error().message();
    auto folder = open_folder_beneath(parent->get(), "a/folder", false);
    ASSERT_TRUE(folder) << folder.error().message();
    fs::rename(root / "a/folder", root / "a/moved");
    fs::create_directory_symlink(dir / "outside", root / "a/folder");

    auto listed = list_folder(folder->get());
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(kinds(*listed), (std::vector<std::string>{"link other", "sub folder", "x file"}));
    for (const FolderEntry& entry : *listed) {
        if (entry.name == "x") {
            EXPECT_EQ(entry.written, fs::last_write_time(root / "a/moved/x"));
        }
    }
    EXPECT_TRUE(remove_file_at(folder->get(), "x"));
    EXPECT_TRUE(remove_file_at(folder->get(), "x"));  // a missing entry is no failure
    EXPECT_TRUE(remove_file_at(folder->get(), "sub", true));
    EXPECT_TRUE(remove_file_at(folder->get(), "link"));
    EXPECT_TRUE(fs::is_empty(root / "a/moved"));
    EXPECT_EQ(test::read_file(dir / "outside/x"), "outside");

    auto through_link = open_folder_beneath(parent->get(), "a/folder", false);
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(is_link_refused(through_link.error())) << through_link.error().message();
    test::write_file(root / "a/file", "");
    auto file_step = open_folder_beneath(parent->get(), "a/file", false);
    ASSERT_FALSE(file_step);
    EXPECT_TRUE(is_not_found(file_step.error())) << file_step.error().message();
}

}  // namespace
}  // namespace veltra::platform
