#include "game/pack/pack_cache_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {
namespace fs = std::filesystem;

PackFile entry_of(const std::string& content, std::string local = "files/a.jar") {
    return PackFile{"mods/a.jar", sha256_hex(content), content.size(), std::nullopt, std::move(local),
                    Rule::Replace, std::nullopt};
}

std::string message(const GameResult<void>& r) { return r ? std::string("ok") : r.error().message; }

TEST(PackCacheFile, CachedCopyChecked) {
    test::TempDir dir;
    CancelSignal cancel;
    const PackFile entry = entry_of("content");
    const std::string damaged = "Повреждён кэш сборки; повторите восстановление.";
    const RootAnchor root = open_root_anchor(dir.path()).value();
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "missing", entry, cancel)), damaged);
    test::write_file(dir / "good", "content");
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "good", entry, cancel)), "ok");
    test::write_file(dir / "other", "CONTENT");
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "other", entry, cancel)), damaged);
    test::write_file(dir / "short", "cont");
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "short", entry, cancel)), damaged);
    fs::create_symlink(dir / "good", dir / "link");
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "link", entry, cancel)), damaged);
    fs::create_directory(dir / "folder");
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "folder", entry, cancel)), damaged);
    // A folder on the way that is a link is refused, never followed.
    fs::create_directory_symlink(dir.path(), dir / "linked");
    EXPECT_EQ(message(check_cached_pack_file(root, dir / "linked/good", entry, cancel)),
              "Переход через ссылку в управляемой папке запрещён.");
}

TEST(PackCacheFile, LocalSourceOpenedAsAPlainFile) {
    test::TempDir dir;
    CancelSignal cancel;
    const fs::path source = dir / "import";
    const fs::path target = dir / "cache" / "target";
    fs::create_directories(dir / "cache");
    test::write_file(source / "files/a.jar", "content");
    test::write_file(source / "files/wrong.jar", "CONTENT");
    fs::create_symlink(source / "files/a.jar", source / "files/link.jar");
    ASSERT_EQ(::mkfifo((source / "files/fifo.jar").c_str(), 0600), 0);
    fs::create_directories(source / "files/folder.jar");

    for (const char* bad : {"files/wrong.jar", "files/link.jar", "files/fifo.jar", "files/folder.jar",
                            "files/missing.jar"}) {
        // A FIFO without a writer must not hold the worker: the open returns at once.
        EXPECT_EQ(message(copy_local_pack_file(open_root_anchor(dir / "cache").value(), source, entry_of("content", bad), target, cancel)),
                  std::string("Повреждён локальный файл сборки: ") + bad);
        EXPECT_FALSE(fs::exists(target)) << bad;
    }
    EXPECT_EQ(message(copy_local_pack_file(open_root_anchor(dir / "cache").value(), source, entry_of("content", "../outside.jar"), target, cancel)),
              "Путь выходит за папку профиля.");
    EXPECT_EQ(message(copy_local_pack_file(open_root_anchor(dir / "cache").value(), source, entry_of("content"), target, cancel)), "ok");
    EXPECT_EQ(test::read_file(target), "content");
}

}  // namespace
}  // namespace veltra::game
