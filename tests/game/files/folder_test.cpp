/*
 * Checks where the client folder is taken from, how a newly chosen folder is accepted or refused,
 * and how the paths below it are named. The GameLocation tests point LOCALAPPDATA at a temporary
 * folder and unset VELTRA_GAME_ROOT, so loading and saving work on a JSON file of the test's own;
 * a test then lays further values over these for one block. The ChosenGameFolder tests set no
 * variables and hand a path straight to the check. The environment belongs to the whole process,
 * so tests using ScopedEnv must not run side by side in threads.
 */
#include "game/files/folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;
using veltra::test::write_file;

namespace fs = std::filesystem;

/// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string, because the pointer from getenv may be stale after the change
        // below. An unset variable leaves old_ without a value, which the destructor tells apart
        // from one set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Objects for the same name must end in reverse order, as nested blocks make them do, since
    // each puts back what it found.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Borrowed, not copied: the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

class GameLocation : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(data_); }

    // The order of the members matters: the paths and local_ are built from temp_, which is
    // therefore first and is destroyed last, after both variables are restored.
    test::TempDir temp_;
    fs::path data_ = temp_ / "VeltraLauncher";
    fs::path file_ = data_ / "game-location.json";
    ScopedEnv local_{"LOCALAPPDATA", temp_.path().string()};
    ScopedEnv root_{"VELTRA_GAME_ROOT", std::nullopt};
};

TEST_F(GameLocation, DefaultSavedAndOverridden) {
    EXPECT_EQ(load_game_location(), data_ / "game");
    EXPECT_FALSE(fs::exists(data_ / "game")) << "the default is not created";

    ASSERT_TRUE(save_game_location("/srv/Игры/Minecraft"));
    // The saved form is a bare JSON string, with the Cyrillic letters written as they are and not
    // as escapes.
    EXPECT_EQ(read_file(file_), "\"/srv/Игры/Minecraft\"");
    EXPECT_EQ(load_game_location(), fs::path("/srv/Игры/Minecraft"));

    {
        ScopedEnv override("VELTRA_GAME_ROOT", "/override");
        EXPECT_EQ(load_game_location(), fs::path("/override"));
        // Under an override the save reports success but leaves the file alone, so the earlier
        // choice returns when the block ends.
        ASSERT_TRUE(save_game_location("/elsewhere"));
        EXPECT_EQ(read_file(file_), "\"/srv/Игры/Minecraft\"");
    }
    // A root is taken in its normal form, whichever way it comes.
    {
        ScopedEnv override("VELTRA_GAME_ROOT", "/srv//override/./");
        // Compared as text, since path equality goes element by element and would not notice a
        // doubled slash.
        EXPECT_EQ(load_game_location()->native(), "/srv/override");
    }
    write_file(file_, R"("/srv/Игры//Minecraft/.")");
    EXPECT_EQ(load_game_location()->native(), "/srv/Игры/Minecraft");
    {
        ScopedEnv empty("VELTRA_GAME_ROOT", "");
        EXPECT_EQ(load_game_location(), fs::path("/srv/Игры/Minecraft")) << "empty counts as unset";
    }
    {
        ScopedEnv relative("VELTRA_GAME_ROOT", "games");
        // A relative override is an error, not a reason to fall back to the saved folder, which is
        // still good here.
        EXPECT_EQ(load_game_location().error(),
                  game_error(GameErrorKind::Invalid, "Папка клиента должна иметь полный путь."));
    }
}

TEST_F(GameLocation, BadSavedChoice) {
    struct Case {
        const char* text;
        const char* message_start;
    };
    const Case cases[] = {
        {R"("games/minecraft")", "Папка клиента должна иметь полный путь."},
        {"5", "Некорректные метаданные: "},
        {R"({"path": "/g"})", "Некорректные метаданные: "},
        {"", "Некорректные метаданные: "},
        // Every system call would read the path only up to the NUL.
        {R"("/srv\u0000/games")",
         R"(Некорректные метаданные: invalid value: string "/srv\u0000/games", expected path string without NUL)"},
    };
    for (const auto& c : cases) {
        write_file(file_, c.text);
        auto result = load_game_location();
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind, GameErrorKind::Invalid);
        EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    }
}

TEST_F(GameLocation, NoLocalDataFolder) {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const GameError expected =
        game_error(GameErrorKind::Io, "Ошибка файлов: Не найдена папка данных Veltra Launcher.");
    EXPECT_EQ(load_game_location().error(), expected);
    EXPECT_EQ(save_game_location("/g").error(), expected);
}

TEST(ChosenGameFolder, CreatesAMissingFolderAndLeavesNothingInIt) {
    test::TempDir temp;
    const fs::path folder = temp / "a" / "b" / "Minecraft";
    ASSERT_TRUE(prepare_chosen_game_folder(folder, CancelSignal{}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(ChosenGameFolder, Refusals) {
    test::TempDir temp;
    write_file(temp / "file", "x");
    fs::create_directory(temp / "real");
    // The link leads to a real folder, so a refusal comes from the link itself and not from a bad
    // target.
    fs::create_directory_symlink(temp / "real", temp / "link");
    CancelSignal cancelled;
    cancelled.request_cancel();
    struct Case {
        fs::path folder;
        CancelSignal cancel;
        GameError error;
    };
    // A trailing slash or "/." makes the system follow a link at the end of a path, so those
    // spellings need cases of their own. The length 5 keeps the leading NUL of "\0/new"; without
    // it the string would be empty and the case would name the temporary folder itself.
    const Case cases[] = {
        {temp / "new", cancelled,
         game_error(GameErrorKind::Cancelled, "Операция отменена. Загруженные части сохранены.")},
        {"relative/games", CancelSignal{},
         game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента.")},
        {temp / "file", CancelSignal{},
         game_error(GameErrorKind::Invalid, "По выбранному пути находится файл, а не папка.")},
        {temp / "link", CancelSignal{},
         game_error(GameErrorKind::Invalid, "Переход через ссылку в управляемой папке запрещён.")},
        {temp.path().string() + "/link/", CancelSignal{},
         game_error(GameErrorKind::Invalid, "Переход через ссылку в управляемой папке запрещён.")},
        {temp.path().string() + "/link/.", CancelSignal{},
         game_error(GameErrorKind::Invalid, "Переход через ссылку в управляемой папке запрещён.")},
        {temp.path().native() + std::string("\0/new", 5), CancelSignal{},
         game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepare_chosen_game_folder(c.folder, c.cancel).error(), c.error) << c.folder;
    }
    // The cancelled case has to stop before it creates its folder.
    EXPECT_FALSE(fs::exists(temp / "new"));
}

// The folder check of <folder> by a process that has given up root for the nobody user; prints
// "ok" or "<error kind>|<message>".
const test::ChildRole unprivileged_check("check-folder-as-nobody", [](const std::vector<std::string>& args) -> int {
    // Stays as it is if root cannot be given up. Having no bar, it reaches the test as an Io error
    // and cannot pass for a refusal.
    std::string answer = "setuid";
    // The group goes first: after setuid the process no longer has the right to change it.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        auto result = prepare_chosen_game_folder(args.at(0), CancelSignal{});
        answer = result ? std::string("ok")
                        : std::to_string(static_cast<int>(result.error().kind)) + "|" + result.error().message;
    }
    std::fputs(answer.c_str(), stdout);
    // _exit does not flush stdio buffers, so the answer would be lost without this.
    std::fflush(stdout);
    // Without the leak check at exit: it cannot look into a process that gave up root.
    ::_exit(0);
});

// The folder check as an unprivileged user sees it: permissions do not bind the superuser, so
// under root it runs in a child process that has given up root for the nobody user.
GameResult<void> prepare_as_unprivileged_user(const fs::path& folder) {
    if (::geteuid() != 0) {
        auto result = prepare_chosen_game_folder(folder, CancelSignal{});
        if (!result) return fail(result.error());
        return {};
    }
    test::TestChild child("check-folder-as-nobody", {folder});
    (void)child.wait();
    const std::string& answer = child.output();
    if (answer == "ok") return {};
    // Split at the first bar only: "3|a|b" gives kind 3 and the message "a|b".
    const std::size_t bar = answer.find('|');
    if (bar == std::string::npos) return fail(game_error(GameErrorKind::Io, answer));
    return fail(game_error(static_cast<GameErrorKind>(std::stoi(answer.substr(0, bar))), answer.substr(bar + 1)));
}

TEST(ChosenGameFolder, FolderWithoutWriteAccess) {
    test::TempDir temp;
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path folder = temp / "locked";
    fs::create_directory(folder);
    // Nobody may write. The owner bits bind a test run by an ordinary user, the bits for others
    // bind the nobody child.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    auto result = prepare_as_unprivileged_user(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Invalid);
    EXPECT_TRUE(result.error().message.starts_with("Нет доступа на запись в «" + folder.string() +
                                                   "»: "))
        << result.error().message;
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(GameLayout, Names) {
    EXPECT_EQ(profile_dir("/G"), fs::path("/G/profiles/main"));
    EXPECT_EQ(game_dir("/G"), fs::path("/G/profiles/main/game"));
    EXPECT_EQ(logs_dir("/G"), fs::path("/G/profiles/main/logs"));
    EXPECT_EQ(cache_dir("/G"), fs::path("/G/cache"));
}

}  // namespace
}  // namespace veltra::game
