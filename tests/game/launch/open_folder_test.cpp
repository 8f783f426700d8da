/*
 * Checks how a folder path is resolved or refused, and how the folder is then handed to the
 * desktop's xdg-open. The second test points PATH at a folder holding a shell script of that name,
 * which records its arguments and is steered through OPEN_EXIT and OPEN_STAY. One call after
 * another then covers success, a path with a NUL, a failing opener, a missing one and a wait cut
 * short by the cancel signal. These variables belong to the whole process, so each step relies on
 * the settings left by the one before, and the old PATH is put back before the last checks.
 */
#include "game/launch/open_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "game/errors.h"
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

    // A link to a folder is accepted, and the result names the folder it leads to, not the link.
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
    // Only the start of the message is compared; the reason after the colon is left open.
    EXPECT_TRUE(missing.error().message.starts_with(prefix + (dir.path() / "missing").string() + "»: "))
        << missing.error().message;
}

TEST(OpenFolderTest, TheDesktopOpenerGetsTheCanonicalPath) {
    test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path folder = dir.path() / "Игровая папка";
    fs::create_directories(bin);
    fs::create_directories(folder);
    // PATH will hold nothing but `bin`, so the script has to call mv and sleep by their full
    // paths.
    const fs::path opener = bin / "xdg-open";
    // Writes its arguments; with OPEN_STAY it then stays, as a file manager run in the
    // foreground does, after writing its pid.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"${0%/*}/asked\"\n"
                             "if [ -n \"$OPEN_STAY\" ]; then echo $$ > \"${0%/*}/pid.tmp\"; "
                             "/bin/mv \"${0%/*}/pid.tmp\" \"${0%/*}/pid\"; exec /bin/sleep 300; fi\n"
                             "exit \"${OPEN_EXIT:-0}\"\n";
    // Running the script needs the execute bit. The temporary stream was closed at the end of its
    // statement, so the text is complete by now.
    fs::permissions(opener, fs::perms::owner_all);
    const char* saved_path = std::getenv("PATH");
    // Copied before the first setenv, which may invalidate the pointer getenv returned.
    const std::string saved = saved_path ? saved_path : "";
    ::setenv("PATH", bin.c_str(), 1);

    const CancelSignal cancel;
    auto opened = open_folder(folder, cancel);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->path, fs::canonical(folder));
    EXPECT_EQ(opened->code, 0);
    std::ifstream asked(bin / "asked");
    std::string arguments((std::istreambuf_iterator<char>(asked)), std::istreambuf_iterator<char>());
    // The script writes a bar after each argument, so a single bar at the end proves that the
    // path, despite its space, arrived as one argument.
    EXPECT_EQ(arguments, fs::canonical(folder).string() + "|");

    // The system would read the path up to the NUL and open the folder before it.
    const fs::path cut = folder.native() + std::string("\0/no-such-folder", 16);
    // The explicit length of 16 above is what keeps the NUL and the text after it; built from the
    // bare literal, the string would be empty and `cut` would be the real folder.
    auto refused_nul = open_folder(cut, cancel);
    ASSERT_FALSE(refused_nul);
    EXPECT_EQ(refused_nul.error(), game_error(GameErrorKind::Invalid, "Путь папки содержит недопустимый символ."));

    ::setenv("OPEN_EXIT", "4", 1);
    // The script inherits OPEN_EXIT and ends with 4, which must turn into an error naming that
    // code.
    auto refused = open_folder(folder, cancel);
    ::unsetenv("OPEN_EXIT");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              game_error(GameErrorKind::Io, "Файловый менеджер не открыл папку «" +
                                                fs::canonical(folder).string() +
                                                "»: xdg-open завершился с кодом 4"));
    ::setenv("PATH", (dir.path() / "none").c_str(), 1);
    EXPECT_EQ(open_folder(folder, cancel).error().message, "Файловый менеджер не открыл папку «" +
                                                               fs::canonical(folder).string() +
                                                               "»: не найдена программа xdg-open");

    // An opener that stays: the wait ends on the cancel signal and leaves it running.
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("OPEN_STAY", "1", 1);
    // A second signal, since the calls above needed one that is never raised.
    const CancelSignal quitting;
    std::thread quit([&] {
        // Waits up to 10 s (1000 times 10 ms) for the opener's pid and then signals in any case,
        // so a script that never started cannot hang the test. The pid file is renamed into place,
        // so it is complete once it exists.
        for (int i = 0; i < 1000 && !fs::exists(bin / "pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        quitting.signal_shutdown();
    });
    auto left = open_folder(folder, quitting);
    // Joined before any assertion: leaving the test with the thread still joinable would terminate
    // the process.
    quit.join();
    ::unsetenv("OPEN_STAY");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), cancelled_error());
    std::ifstream pid_file(bin / "pid");
    pid_t pid = 0;
    pid_file >> pid;
    // Also guards the kill calls below, where a pid of 0 would mean the test's own process group.
    ASSERT_GT(pid, 0) << "the opener never started";
    // Signal 0 sends nothing and only asks whether the process exists. The script used exec, so
    // its pid is now that of the sleep, which is then killed rather than left for 300 s.
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener was ended";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace veltra::game
