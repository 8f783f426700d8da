#include "game/java/java_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "devserver/services/adoptium.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using devserver::TarEntry;

TEST(JavaArchive, ListsFilesAndRefusesUnsafeEntries) {
    veltra::test::TempDir dir;
    auto write = [&](const std::string& name, const std::vector<TarEntry>& entries) {
        std::ofstream(dir / name, std::ios::binary) << devserver::make_tar_gz(entries);
        return dir / name;
    };
    CancelSignal cancel;
    auto listed = list_java_archive_files(write("good.tar.gz", devserver::runtime_archive_entries()), cancel);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].path, "jdk-21.0.5+11/bin/java");

    const TarEntry java{"jdk/bin/java", "x", 0755, TarEntry::Type::File, ""};
    struct Case {
        std::vector<TarEntry> entries;
        std::string message;
    };
    const Case cases[] = {
        {{java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "/etc/passwd"}}, "Небезопасный архив Java 21."},
        {{java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "../../x"}}, "Небезопасный архив Java 21."},
        {{java, {"jdk/copy", "", 0644, TarEntry::Type::Hardlink, "jdk/bin/java"}}, "Небезопасный архив Java 21."},
    };
    for (const auto& c : cases) {
        auto result = list_java_archive_files(write("bad.tar.gz", c.entries), cancel);
        ASSERT_FALSE(result) << c.entries.back().name;
        EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, c.message));
    }
    auto unsafe_name = list_java_archive_files(write("name.tar.gz", {{"../x", "x", 0644, TarEntry::Type::File, ""}}), cancel);
    ASSERT_FALSE(unsafe_name);
    EXPECT_EQ(unsafe_name.error().kind, GameErrorKind::Invalid);
}

TEST(JavaArchive, ExtractKeepsModesAndInsideLinksOnly) {
    veltra::test::TempDir dir;
    auto write = [&](const std::vector<TarEntry>& entries) {
        std::ofstream(dir / "a.tar.gz", std::ios::binary) << devserver::make_tar_gz(entries);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        return extract_java_archive(dir / "a.tar.gz", dir / "out", CancelSignal());
    };
    ASSERT_TRUE(write(devserver::runtime_archive_entries()));
    const fs::path top = dir / "out" / "jdk-21.0.5+11";
    struct stat info{};
    ASSERT_EQ(::stat((top / "bin/java").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((top / "release").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(fs::read_symlink(top / "legal/java.desktop/LICENSE"), "../java.base/LICENSE");

    const TarEntry java{"jdk/bin/java", "x", 0755, TarEntry::Type::File, ""};
    const std::vector<TarEntry> refused[] = {
        {java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "../../outside"}},
        {java, {"jdk/evil", "", 0777, TarEntry::Type::Symlink, "/etc/passwd"}},
        {java, {"jdk/copy", "", 0644, TarEntry::Type::Hardlink, "jdk/bin/java"}},
    };
    for (const auto& entries : refused) {
        auto result = write(entries);
        ASSERT_FALSE(result) << entries.back().name;
        EXPECT_EQ(result.error(), game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
        EXPECT_FALSE(fs::exists(dir / "out" / "jdk" / "evil"));
    }
    auto escape = write({{"../escape", "x", 0644, TarEntry::Type::File, ""}});
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().kind, GameErrorKind::Invalid);
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

}  // namespace
}  // namespace veltra::game
