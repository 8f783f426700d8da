// The running-game marker and how a watched game's ending reads, against real processes.

#include "game/launch/game_process.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "game/errors.h"
#include "held_root.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// Gives the tests a real process with a pid and a start time of its own. The returned ChildProcess
// belongs to the caller, which ends it itself. EXPECT stands here because ASSERT returns without a
// value and so works only in a void function.
platform::ChildProcess start_sleeper() {
    platform::ChildCommand command;
    command.program = "/bin/sleep";
    command.arguments = {"30"};
    command.environment = platform::current_environment();
    auto child = platform::ChildProcess::start(std::move(command));
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
}

TEST(RunningGame, FoundOnlyForTheSameLiveProcess) {
    test::TempDir root;
    const RootAnchor held = test::held_root(root.path());
    const fs::path marker = root / kGameMarkerName;
    // With no marker the check still succeeds. The outer result says whether the check worked, the
    // inner optional whether a game was found, so both are looked at separately.
    auto none = check_running_game(held);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    auto game = start_sleeper();
    ASSERT_TRUE(save_running_game(held, marker, game.pid()).has_value());
    const std::string written = test::read_file(marker);
    // Eleven characters cover the brace, the newline, two spaces, the quoted key, the colon and
    // one space. Together with the closing brace as last character this pins an indented object
    // without a trailing newline.
    EXPECT_EQ(written.substr(0, 11), "{\n  \"pid\": ");
    EXPECT_EQ(written.back(), '}');
    auto found = check_running_game(held);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->pid, static_cast<std::uint32_t>(game.pid()));

    // One more than the true start time gives a marker whose pid is alive but belongs to another
    // process, as happens when the system hands a pid out again.
    const auto started = *platform::process_start_time(game.pid());
    test::write_file(marker, "{\"pid\": " + std::to_string(game.pid()) + ", \"started\": " +
                                 std::to_string(started + 1) + "}");
    EXPECT_FALSE(check_running_game(held)->has_value()) << "another start time";

    // The start time was read while the process lived, so this marker is right in both fields and
    // only the process's end can make the check come back empty.
    const std::string same = "{\"pid\": " + std::to_string(game.pid()) + ", \"started\": " + std::to_string(started) + "}";
    test::write_file(marker, same);
    game.kill();
    ASSERT_TRUE(game.wait().has_value());  // a zombie until released: ended all the same
    EXPECT_FALSE(check_running_game(held)->has_value()) << "ended";
}

TEST(RunningGame, OddMarkersGiveNoGame) {
    test::TempDir root;
    const RootAnchor held = test::held_root(root.path());
    const fs::path marker = root / kGameMarkerName;
    // ASSERT inside a lambda leaves just the lambda, so the odd markers after a failed one are
    // still tried, and the label tells which one failed.
    const auto expect_none = [&](const char* what) {
        auto result = check_running_game(held);
        ASSERT_TRUE(result.has_value()) << what;
        EXPECT_FALSE(result->has_value()) << what;
    };
    test::write_file(marker, "{\"pid\": 1, \"started\": 1}" + std::string(232, ' '));
    expect_none("257 bytes");
    test::write_file(marker, "{\"pid\": 1,");
    expect_none("invalid JSON");
    test::write_file(marker, "{\"pid\": 1}");
    expect_none("no start time");
    // The largest 32-bit unsigned number still fits the pid's type, but lies above any pid Linux
    // gives out, so the marker reads well and the lookup finds nothing.
    test::write_file(marker, "{\"pid\": 4294967295, \"started\": 1}");
    expect_none("no such process");
    fs::remove(marker);
    fs::create_directory(marker);
    expect_none("folder");
    fs::remove(marker);
    // Opening a FIFO for reading normally blocks until a writer comes. Nobody writes here, so a
    // check that waited would hang the test.
    ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    expect_none("FIFO");
    fs::remove(marker);
    // The link's target is never created. The refusal therefore concerns the link itself, and
    // unlike the odd markers above it is an error, not an empty answer.
    fs::create_symlink(root / "elsewhere", marker);
    auto link = check_running_game(held);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().message, "Переход через ссылку в управляемой папке запрещён.");
}

TEST(GameEndings, StopAndExitResults) {
    // The two ways to stop differ in kind: the player's cancel is an error, while a launcher
    // shutdown is a normal ending that reports the game as detached.
    CancelSignal player;
    player.request_cancel();
    EXPECT_EQ(game_stop_result(player).error(), game_error(GameErrorKind::Cancelled, "Запуск Minecraft отменён."));
    CancelSignal shutdown;
    shutdown.signal_shutdown();
    EXPECT_EQ(game_stop_result(shutdown), GameEnding::Detached);

    const fs::path log = "/home/игрок/logs/minecraft-1.log";
    // Success needs both exit code 0 and a window that was seen. Code 3 after a window is an
    // error, and without a window even code 0 is one, with its own text.
    EXPECT_EQ(game_exit_result(0, true, log), GameEnding::ExitedSuccessfully);
    EXPECT_EQ(game_exit_result(3, true, log).error(),
              game_error(GameErrorKind::Process, "Minecraft завершился с ошибкой. Код: 3. Журнал: " + log.string()));
    EXPECT_EQ(game_exit_result(0, false, log).error().message,
              "Minecraft завершился до открытия окна. Код: 0. Журнал: " + log.string());
    EXPECT_EQ(game_exit_result(137, false, log).error().message,
              "Minecraft завершился до открытия окна. Код: 137. Журнал: " + log.string());

    // A failure to start becomes a Process error whatever its kind was, here Io, and keeps the
    // first message inside the new one. A cancel passes through unchanged.
    EXPECT_EQ(launch_failure_error(game_error(GameErrorKind::Io, "Ошибка файлов: нет файла"), "/j/bin/java", log),
              game_error(GameErrorKind::Process,
                         "Не удалось запустить Minecraft через «/j/bin/java»: Ошибка файлов: нет файла. Журнал: " +
                             log.string()));
    const GameError cancelled{GameErrorKind::Cancelled, "Операция отменена. Загруженные части сохранены."};
    EXPECT_EQ(launch_failure_error(cancelled, "/j", log), cancelled);
    EXPECT_EQ(require_game_pid(false, 5).error(), game_error(GameErrorKind::Process, "Нет PID Minecraft."));
    EXPECT_EQ(require_game_pid(true, 5), 5u);
}

// The game's own handles are made before the stop is read: a handle that cannot be duplicated
// is the I/O failure even when a stop is set, and only with both made does the stop win.
TEST(SpawnGame, DuplicatesComeBeforeTheStop) {
    test::TempDir dir;
    test::write_file(dir / "launcher.lock", "");
    test::write_file(dir / "game.log", "");
    // Each call opens the file anew, because the log handle is given away to GameStreams in a
    // case, while the lock is lent as a plain number and stays owned by the test.
    const auto open_file = [&](const char* name) {
        return platform::UniqueFd(::open((dir / name).c_str(), O_RDWR | O_CLOEXEC));
    };
    const platform::UniqueFd lock = open_file("launcher.lock");
    ASSERT_TRUE(lock.valid());
    // Duplicating a handle of -1 fails with EBADF, so the expected error is made from that code by
    // the launcher's own conversion.
    const GameError bad_handle = io_error_to_game_error(std::error_code(EBADF, std::system_category()));
    const GameError stopped{GameErrorKind::Cancelled, "Операция отменена. Загруженные части сохранены."};
    const struct {
        const char* name;
        bool lock_usable;
        bool log_usable;
        GameError expected;
    } cases[] = {
        {"lock handle unusable", false, true, bad_handle},
        {"log handle unusable", true, false, bad_handle},
        {"both made", true, true, stopped},
    };
    for (const auto& c : cases) {
        // The stop is already set in each case, so the first two rows show the handle failure
        // winning over it, and the third shows the stop winning over a program that could have
        // been started.
        CancelSignal cancel;
        cancel.request_cancel();
        platform::ChildCommand command;
        command.program = "/bin/true";
        command.environment = platform::current_environment();
        auto started = spawn_game_process(std::move(command), {}, dir.path(),
                                          GameStreams{c.lock_usable ? lock.get() : -1,
                                                      c.log_usable ? open_file("game.log") : platform::UniqueFd()},
                                          "pipe", cancel);
        ASSERT_FALSE(started.has_value()) << c.name;
        EXPECT_EQ(started.error(), c.expected) << c.name;
    }
}

TEST(ProcessStat, StartTimeAfterTheLastParenthesis) {
    // After the parenthesis come the state, field 3, and the numbers 1 to 18, fields 4 to 21,
    // which puts 424242 at field 22, the start time in /proc/<pid>/stat.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
    EXPECT_EQ(platform::stat_start_time("77 (java)" + tail), 424242u);
    // A process name may itself hold spaces and parentheses. Here it is "a) b (c)", and counting
    // from the first closing one would shift the fields.
    EXPECT_EQ(platform::stat_start_time("77 (a) b (c))" + tail), 424242u);
    EXPECT_FALSE(platform::stat_start_time("77 (java) S 1 2").has_value());
    EXPECT_FALSE(platform::stat_start_time("no parenthesis").has_value());
}

}  // namespace
}  // namespace veltra::game
