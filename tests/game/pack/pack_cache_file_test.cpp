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

// The same checks whether the source folder lies beside an imported manifest, outside the game
// root, or below it (the pack cache of a channel version).
TEST(PackCacheFile, LocalSourceOpenedAsAPlainFile) {
    for (const bool below_root : {false, true}) {
        SCOPED_TRACE(below_root ? "a source folder below the root" : "a source folder outside the root");
        test::TempDir dir;
        CancelSignal cancel;
        const fs::path source = below_root ? dir / "cache/pack" : dir / "import";
        const fs::path target = dir / "cache" / "target";
        fs::create_directories(dir / "cache");
        const RootAnchor root = open_root_anchor(below_root ? dir.path() : dir / "cache").value();
        test::write_file(source / "files/a.jar", "content");
        test::write_file(source / "files/wrong.jar", "CONTENT");
        fs::create_symlink(source / "files/a.jar", source / "files/link.jar");
        ASSERT_EQ(::mkfifo((source / "files/fifo.jar").c_str(), 0600), 0);
        fs::create_directories(source / "files/folder.jar");
        fs::create_directory_symlink(source / "files", source / "linked");

        for (const char* bad : {"files/wrong.jar", "files/link.jar", "files/fifo.jar", "files/folder.jar",
                                "files/missing.jar"}) {
            // A FIFO without a writer must not hold the worker: the open returns at once.
            EXPECT_EQ(message(copy_local_pack_file(root, source, entry_of("content", bad), target, cancel)),
                      std::string("Повреждён локальный файл сборки: ") + bad);
            EXPECT_FALSE(fs::exists(target)) << bad;
        }
        EXPECT_EQ(message(copy_local_pack_file(root, source, entry_of("content", "../outside.jar"), target, cancel)),
                  "Путь выходит за папку профиля.");
        EXPECT_EQ(message(copy_local_pack_file(root, source, entry_of("content", "linked/a.jar"), target, cancel)),
                  "Переход через ссылку в управляемой папке запрещён.");
        EXPECT_EQ(message(copy_local_pack_file(root, source, entry_of("content"), target, cancel)), "ok");
        EXPECT_EQ(test::read_file(target), "content");
    }
}

// The cache folder swapped for a link to a copy of it outside the game root whose source file
// holds other content: the source below the root is refused as reached through a link, never
// judged damaged by the copy's bytes (which would end the transaction); once the folder is back
// the copy is made.
TEST(PackCacheFile, ASourceBelowTheRootSwappedForALinkIsNeverJudgedByTheCopy) {
    test::TempDir dir;
    CancelSignal cancel;
    const fs::path root_path = dir / "root";
    const fs::path source = root_path / "cache/pack";
    const fs::path target = root_path / "cache/pack/target";
    test::write_file(source / "a.jar", "content");
    const RootAnchor root = open_root_anchor(root_path).value();
    const fs::path copy = dir / "outside/cache";
    test::SwappedForLink swap(root_path / "cache", copy);
    test::write_file(copy / "pack/a.jar", "CONTENT");
    ASSERT_TRUE(swap.swap());

    EXPECT_EQ(message(copy_local_pack_file(root, source, entry_of("content", "a.jar"), target, cancel)),
              "Переход через ссылку в управляемой папке запрещён.");
    EXPECT_EQ(test::read_file(copy / "pack/a.jar"), "CONTENT");
    EXPECT_FALSE(fs::exists(copy / "pack/target"));

    ASSERT_TRUE(swap.swap());
    EXPECT_EQ(message(copy_local_pack_file(root, source, entry_of("content", "a.jar"), target, cancel)), "ok");
    EXPECT_EQ(test::read_file(target), "content");
}

}  // namespace
}  // namespace veltra::game
