// launcher.lock: one writer of the game files at a time, across threads and processes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "game/files/layout.h"
#include "testing/child.h"
#include "testing/files.h"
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

// Another process holding the game files of <root> until its standard input ends; says "held"
// or "refused".
const test::ChildRole game_files_holder("hold-game-files", [](const std::vector<std::string>& args) {
    const auto lock = lock_game_files(args.at(0));
    std::fputs(lock ? "held\n" : "refused\n", stdout);
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
});

TEST(GameFilesLock, AnotherProcessIsBusyAtOnce) {
    test::TempDir dir;
    test::TestChild holder("hold-game-files", {dir.path()});
    ASSERT_EQ(holder.read_line(), "held") << holder.output();
    const auto busy = lock_game_files(dir.path());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, GameErrorKind::Busy);
    holder.close_input();
    const auto ended = holder.wait();
    EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended);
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

// The lock file exchanged again and again with a link to a missing file outside the root while
// 2000 locks are taken: the link is refused whenever it stands at the name, and no file is ever
// made or locked where it points.
TEST(GameFilesLock, ALinkSlippedInAtTheLockFileMakesNothingOutside) {
    test::TempDir dir;
    const auto root = dir / "root";
    const auto made = dir / "outside" / "launcher.lock";
    fs::create_directories(made.parent_path());
    ASSERT_TRUE(lock_game_files(root));
    const auto link = dir / "launcher.lock-link";
    fs::create_symlink(made, link);
    std::atomic<bool> locking = true;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        while (locking) swaps += test::exchange_names(root / "launcher.lock", link) ? 1 : 0;
    });
    // The race begins once the swapper is exchanging (on a busy machine it may start late).
    const bool started = test::wait_until_started(swaps);
    int made_at = -1;
    std::string refused;
    for (int round = 0; started && round < 2000 && made_at < 0; ++round) {
        auto lock = lock_game_files(root);
        if (!lock && lock.error().message != "Переход через ссылку в управляемой папке запрещён.") {
            refused = lock.error().message;
        }
        if (fs::exists(fs::symlink_status(made))) made_at = round;
    }
    locking = false;
    swapper.join();
    EXPECT_TRUE(started) << "the swapper made no exchange within a minute";
    EXPECT_EQ(made_at, -1) << "a lock file was made outside the root in round " << made_at;
    EXPECT_EQ(refused, "");
}

}  // namespace
}  // namespace veltra::game
