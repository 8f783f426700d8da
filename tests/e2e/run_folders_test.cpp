// The launcher under scripts/run keeps its settings, data and cache in folders of the run's own
// under build/release, kept from one run to the next, whatever the player's environment names:
// the player's home with their own launcher folders, game folder and cache is left exactly as it
// was. The run's launcher is this test program in a child role that finds its folders with the
// launcher's own code (the cache with the toolkit's, where the window's compiled shaders go) and
// writes there as the launcher does.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QStandardPaths>

#include "command_output.h"
#include "game/files/folder.h"
#include "platform/launcher_folders.h"
#include "platform/process.h"
#include "run_checkout.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::run_folders {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRole = "run-launcher-folders";

/// Appends a line to `folder`/runs.txt, making the folder first.
bool note_run(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    std::ofstream(folder / "runs.txt", std::ios::app) << "run\n";
    return !error;
}

// The run's launcher: its settings folder, data folder, game folder and cache folder, each found
// as the launcher finds it, get a line; the game location is saved as an install saves it.
// Prints the four folders.
const test::ChildRole launcher_role(kRole, [](const std::vector<std::string>&) {
    const auto settings = platform::settings_path();
    const auto data = platform::launcher_data_dir();
    const auto game = game::load_game_location();
    const fs::path cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
    if (!settings || !data || !game || cache.empty()) {
        std::puts("launcher: no folders");
        return 1;
    }
    std::printf("launcher: settings %s\nlauncher: data %s\nlauncher: game %s\nlauncher: cache %s\n",
                settings->parent_path().c_str(), data->c_str(), game->c_str(), cache.c_str());
    const bool noted = note_run(settings->parent_path()) && note_run(*data) && note_run(*game) &&
                       note_run(cache / "qtshadercache");
    return noted && game::save_game_location(*game) ? 0 : 1;
});

/// A player who also plays for real: settings, a saved game location, a game folder and a
/// cache of their own under `home`.
void prepare_player(const fs::path& home) {
    test::write_file(home / ".config/VeltraLauncher/settings.json", R"({"ram_gb":8})");
    const fs::path game = home / "Игры/Veltra";
    test::write_file(home / ".local/share/VeltraLauncher/game-location.json",
                     "\"" + game.string() + "\"");
    test::write_file(game / "options.txt", "lang:ru_ru\n");
    test::write_file(home / ".local/share/VeltraLauncher/game/options.txt", "lang:en_us\n");
    test::write_file(home / "skins/cache.json", "{}");
    test::write_file(home / ".cache/qtshadercache/runs.txt", "the player's own\n");
}

struct PlayerCase {
    const char* name;
    std::vector<std::string> environment;  ///< NAME=value, "HOME" at the player's home
};

TEST(RunFolders, ThePlayersLauncherFoldersAreNeverTouched) {
    if (!e2e::namespaces_available())
        GTEST_SKIP() << "no network namespaces here (needs root or user namespaces)";
    test::TempDir dir;
    const fs::path home = dir / "home";
    ASSERT_NO_FATAL_FAILURE(prepare_player(home));
    const std::string launcher = "#!/bin/sh\n" + std::string(test::kChildRoleVariable) + "=" +
                                 kRole + " exec '" + fs::read_symlink("/proc/self/exe").string() +
                                 "'\n";
    ASSERT_NO_FATAL_FAILURE(e2e::prepare_run_checkout(dir.path(), launcher));
    // The run names its folders by their real path.
    const fs::path release = fs::canonical(dir / "checkout/build/release");
    const std::string h = home.string();

    // One checkout, one run a row: what the run's launcher wrote lasts into the next run.
    const PlayerCase rows[] = {
        {"their folders under HOME", {}},
        {"their folders named by the XDG variables",
         {"XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
          "XDG_CACHE_HOME=" + h + "/.cache"}},
        {"their folders named by the Windows variables and the overrides",
         {"APPDATA=" + h + "/.config", "LOCALAPPDATA=" + h + "/.local/share",
          "VELTRA_GAME_ROOT=" + h + "/Игры/Veltra", "VELTRA_PROFILE_CACHE=" + h + "/skins"}},
    };
    const std::string before = e2e::tree_state(home);
    int runs = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ChildCommand command;
        command.program = dir / "checkout/scripts/run";
        command.environment = platform::current_environment();
        const char* path = std::getenv("PATH");
        for (const std::string& entry :
             {"HOME=" + h,
              "PATH=" + (dir / "stand-ins").string() + ":" + (path ? path : "/usr/bin:/bin"),
              std::string("DISPLAY=:4242")}) {
            e2e::set_entry(command.environment, entry);
        }
        std::erase_if(command.environment, [](const std::string& entry) {
            for (const char* name : {"XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                     "APPDATA=", "LOCALAPPDATA=", "VELTRA_GAME_ROOT=",
                                     "VELTRA_PROFILE_CACHE=", "WAYLAND_DISPLAY="}) {
                if (entry.starts_with(name)) return true;
            }
            return false;
        });
        for (const std::string& entry : row.environment) e2e::set_entry(command.environment, entry);
        command.stderr_mode = platform::ChildStream::File;
        command.stderr_file = dir / "terminal.out";
        test::TestChild run(std::move(command));
        ASSERT_TRUE(run.started()) << run.output();
        const auto end = run.wait(std::chrono::seconds(60));
        ++runs;
        const std::string trace = "terminal:\n" + test::read_file(dir / "terminal.out") +
                                  "run.log:\n" + test::read_file(release / "run.log");
        ASSERT_EQ(test::describe_end(end), "exit 0") << trace;

        EXPECT_EQ(e2e::tree_state(home), before) << trace;
        const fs::path data = release / "launcher-data/VeltraLauncher";
        const std::string log = test::read_file(release / "run.log");
        for (const std::string& line :
             {"launcher: settings " + (release / "launcher-config/VeltraLauncher").string(),
              "launcher: data " + data.string(), "launcher: game " + (data / "game").string(),
              "launcher: cache " + (release / "launcher-cache").string()}) {
            EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << trace;
        }
        std::string noted;
        for (int i = 0; i < runs; ++i) noted += "run\n";
        for (const fs::path& folder : {release / "launcher-config/VeltraLauncher", data,
                                       data / "game", release / "launcher-cache/qtshadercache"}) {
            EXPECT_EQ(test::read_file(folder / "runs.txt"), noted) << folder;
        }
    }
}

}  // namespace
}  // namespace veltra::run_folders
