// launcher.lock: one writer of the game files at a time, across threads and processes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "game/files/layout.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

TEST(GameFilesLock, CreatesTheLayoutAndKeepsAnExistingLockFile) {
    test::TempDir dir;
    const auto root = dir / "missing" / "root";
    fs::create_directories(root);
    std::ofstream(root / "launcher.lock") << "kept";
    {
        auto lock = lock_game_files(root);
        ASSERT_TRUE(lock) << lock.error().message;
    }
    for (const auto& folder : {root / "profiles/main", root / "profiles/main/game", shared_assets_dir(root),
                               root / "cache", root / "profiles/main/logs"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    std::ifstream in(root / "launcher.lock");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    EXPECT_EQ(shared_assets_dir(fs::path("/games/x")).string(), "/games/x/shared/assets");
}

TEST(GameFilesLock, ASecondGuardIsBusyUntilTheFirstIsGone) {
    test::TempDir dir;
    auto first = lock_game_files(dir.path());
    ASSERT_TRUE(first);
    const auto second = lock_game_files(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), game_error(GameErrorKind::Busy, kGameFilesBusy));
    { auto released = std::move(*first); }
    EXPECT_TRUE(lock_game_files(dir.path()));
}

TEST(GameFilesLock, AnotherProcessIsBusyAtOnce) {
    test::TempDir dir;
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = lock_game_files(dir.path());
        const char state = lock ? 'y' : 'n';
        (void)!write(ready[1], &state, 1);
        char done;
        (void)!read(release[0], &done, 1);
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');
    const auto busy = lock_game_files(dir.path());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, GameErrorKind::Busy);
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    EXPECT_TRUE(lock_game_files(dir.path()));
}

TEST(GameFilesLock, RefusesAFolderOrALinkInPlaceOfTheLockFile) {
    test::TempDir dir;
    fs::create_directories(dir / "a" / "launcher.lock");
    const auto folder = lock_game_files(dir / "a");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, GameErrorKind::Io);
    EXPECT_EQ(folder.error().message.rfind("Ошибка файлов: ", 0), 0u);

    fs::create_directories(dir / "b");
    std::ofstream(dir / "target") << "";
    fs::create_symlink(dir / "target", dir / "b" / "launcher.lock");
    const auto link = lock_game_files(dir / "b");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "Переход через ссылку в управляемой папке запрещён.");
}

}  // namespace
}  // namespace veltra::game
