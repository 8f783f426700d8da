// The auth mod and bootstrap archives: written when missing, accepted only byte for byte,
// never replaced; another auth mod in the mods folder refuses the launch.

#include "game/launch/auth_jars.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "game/folder_names.h"
#include "held_root.h"
#include "swap_at_step.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace auth_jars_test {

namespace fs = std::filesystem;

// Each test builds its own temporary root, calls ensure_auth_jars on it and then looks at the disk
// through mod_path and boot_path, the two places where the archives must land. Short strings stand
// in for the jars because the comparison is with the bytes passed in, not with a jar format. The
// refusal table compares whole messages, so the wording and the named path are checked too. The
// last test first counts the file steps of an undisturbed run, then repeats the run with a folder
// exchanged at one step after another.
constexpr AuthArchives kJarsTestArchives{"auth mod bytes", "bootstrap bytes"};

// A file that can't be opened reads as an empty string, so comparing with non-empty bytes also
// proves that the file exists.
std::string jars_test_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parents are created first, so a case can write deep into an empty root; an existing file is cut
// to the new bytes.
void jars_test_write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path mod_path(const fs::path& root) { return game_dir(root) / "mods" / kAuthModFileName; }
// Lies below the root itself, not below the game folder, and is the path ensure_auth_jars returns
// on success.
fs::path boot_path(const fs::path& root) { return root / "runtime/veltra-auth" / kBootstrapFileName; }

TEST(AuthJars, WrittenOnceThenAcceptedUnchanged) {
    veltra::test::TempDir root;
    // Nothing is arranged beforehand, so this call must bring both files and the folders above
    // them into being.
    auto placed = ensure_auth_jars(veltra::test::held_root(root.path()), kJarsTestArchives);
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(*placed, boot_path(root.path()));
    EXPECT_EQ(jars_test_read(mod_path(root.path())), kJarsTestArchives.auth_mod);
    EXPECT_EQ(jars_test_read(boot_path(root.path())), kJarsTestArchives.bootstrap);
    // The write time tells "accepted" from "written again with the same bytes", which comparing
    // contents could not.
    const auto written = fs::last_write_time(mod_path(root.path()));
    // Neither of these two names counts as another auth mod: one has capitals, the other an
    // underscore after "veltra". The refused names in the next test begin with lower-case
    // "veltra-auth-".
    jars_test_write(game_dir(root.path()) / "mods" / "Veltra-Auth-extra.jar", "x");
    jars_test_write(game_dir(root.path()) / "mods" / "veltra_auth-extra.jar", "x");
    ASSERT_TRUE(ensure_auth_jars(veltra::test::held_root(root.path()), kJarsTestArchives));
    EXPECT_EQ(fs::last_write_time(mod_path(root.path())), written);
}

TEST(AuthJars, RefusalsLeaveFilesAsTheyWere) {
    const std::string mod_differs = "Veltra Auth Mod отличается от версии лаунчера: ";
    const std::string boot_differs = "Защищённый загрузчик изменён: ";
    // One bad starting state and its refusal. The prefix is just the start of the message: the
    // loop appends the path from arrange and a tail chosen by the prefix.
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> arrange;  ///< returns the path the message names
        std::string prefix;
    };
    const Case cases[] = {
        {"mod one byte longer", [](const fs::path& r) { jars_test_write(mod_path(r), std::string(kJarsTestArchives.auth_mod) + "!"); return mod_path(r); }, mod_differs},
        {"mod one byte changed", [](const fs::path& r) { jars_test_write(mod_path(r), "Auth mod bytes"); return mod_path(r); }, mod_differs},
        {"mod shorter", [](const fs::path& r) { jars_test_write(mod_path(r), "auth"); return mod_path(r); }, mod_differs},
        {"mod a folder", [](const fs::path& r) { fs::create_directories(mod_path(r)); return mod_path(r); }, mod_differs},
        {"mod a link to the archive", [](const fs::path& r) {
             // The target holds exactly the right bytes, so a check that followed the link would
             // accept it. The refusal must come from the link itself.
             jars_test_write(r / "copy.jar", kJarsTestArchives.auth_mod);
             fs::create_directories(mod_path(r).parent_path());
             fs::create_symlink(r / "copy.jar", mod_path(r));
             return mod_path(r); }, mod_differs},
        {"bootstrap a FIFO", [](const fs::path& r) {
             fs::create_directories(boot_path(r).parent_path());
             // Opening a FIFO for reading normally waits for a writer, so a check that did so
             // would hang here.
             EXPECT_EQ(::mkfifo(boot_path(r).c_str(), 0600), 0);
             return boot_path(r); }, boot_differs},
        {"bootstrap changed, mod missing", [](const fs::path& r) { jars_test_write(boot_path(r), "changed"); return boot_path(r); }, boot_differs},
        {"another auth mod", [](const fs::path& r) {
             // The expected auth mod is in place and correct, which leaves the second jar as the
             // reason to refuse.
             jars_test_write(mod_path(r), kJarsTestArchives.auth_mod);
             jars_test_write(game_dir(r) / "mods/veltra-auth-neoforge-1.21.1-0.9.0.jar", "old");
             return game_dir(r) / "mods/veltra-auth-neoforge-1.21.1-0.9.0.jar"; }, "Обнаружен другой Veltra Auth Mod: "},
        {"a folder named like an auth mod", [](const fs::path& r) {
             // No jar content exists at all here: the name alone is enough, even on a folder.
             fs::create_directories(game_dir(r) / "mods/veltra-auth-x.jar");
             return game_dir(r) / "mods/veltra-auth-x.jar"; }, "Обнаружен другой Veltra Auth Mod: "},
    };
    for (const auto& c : cases) {
        veltra::test::TempDir root;
        const fs::path named = c.arrange(root.path());
        // is_regular_file follows links, so the link row reads copy.jar, while the folder and the
        // FIFO are skipped; reading the FIFO here would block the test.
        const std::string before = fs::is_regular_file(named) ? jars_test_read(named) : "";
        auto refused = ensure_auth_jars(veltra::test::held_root(root.path()), kJarsTestArchives);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().kind, GameErrorKind::GameConfiguration) << c.name;
        // A foreign mod asks the player to back it up and update by hand; the two "differs"
        // prefixes promise that the file was kept.
        const std::string tail = c.prefix.starts_with("Обнаружен") ? ". Сохраните его резервную копию и обновите мод вручную."
                                                                   : ". Файл сохранён без изменений.";
        EXPECT_EQ(refused.error().message, c.prefix + named.string() + tail) << c.name;
        if (fs::is_regular_file(named)) {
            EXPECT_EQ(jars_test_read(named), before) << c.name;
        }
    }
    // The bootstrap refusal comes after the missing auth mod was written.
    veltra::test::TempDir root;
    // The table row with this state looks at the bootstrap alone, so the state is built again to
    // look at the mod.
    jars_test_write(boot_path(root.path()), "changed");
    ASSERT_FALSE(ensure_auth_jars(veltra::test::held_root(root.path()), kJarsTestArchives));
    EXPECT_EQ(jars_test_read(mod_path(root.path())), kJarsTestArchives.auth_mod);
}

TEST(AuthJars, BuildWithoutArchivesRefusesToLaunch) {
    veltra::test::TempDir root;
    // With no archive bytes to write, the refusal must come before anything is placed, or an empty
    // jar would be left at the mod's path.
    auto refused = ensure_auth_jars(veltra::test::held_root(root.path()), AuthArchives{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, GameErrorKind::GameConfiguration);
    EXPECT_FALSE(fs::exists(mod_path(root.path())));
}

// The game folder, its mods folder, runtime/ or runtime/veltra-auth swapped for a link to a copy
// of itself outside the game root, whose archives differ, right before any step of the check:
// the copy stays as it was and nothing else appears outside, the check ends well or with the
// refusal of a link (never with the copy's difference), the player's own mod is kept, and with
// the folder back the next check ends well with both archives in place.
TEST(AuthJars, AFolderSwappedForALinkAtAnyStepIsNeitherReadNorWritten) {
    veltra::test::TempDir dir;
    // A subfolder, so that the copy outside the root can lie beside it in the same temporary
    // folder.
    const fs::path root = dir / "root";
    // Rebuilds the root from nothing so that each run starts from the same state. With the
    // archives missing, the bootstrap's folder is still made, and player.jar brings in mods, so
    // all four folders to be swapped exist either way.
    const auto arrange = [&](bool placed) {
        fs::remove_all(root);
        jars_test_write(game_dir(root) / "mods/player.jar", "player's");
        if (placed) {
            jars_test_write(mod_path(root), kJarsTestArchives.auth_mod);
            jars_test_write(boot_path(root), kJarsTestArchives.bootstrap);
        } else {
            fs::create_directories(boot_path(root).parent_path());
        }
    };
    // Spoils the archives in the copy, so reading them through the link would give the "differs"
    // refusal. If the archives are missing there is nothing to spoil, and a write through the link
    // shows up as a new file.
    const auto differ = [](const fs::path& copy) {
        for (const auto& entry : fs::recursive_directory_iterator(copy)) {
            if (entry.path().extension() == ".jar" && entry.path().filename() != "player.jar") {
                jars_test_write(entry.path(), "changed");
            }
        }
    };
    // The root is opened anew for each call, because arrange deletes and recreates it between
    // runs.
    const auto check = [&] { return ensure_auth_jars(veltra::test::held_root(root), kJarsTestArchives); };
    const std::vector<veltra::test::SwappedFolder> folders = {
        {"game", veltra::test::real_folder(game_dir(root)), differ},
        {"mods", veltra::test::real_folder(game_dir(root) / "mods"), differ},
        {"runtime", veltra::test::real_folder(root / "runtime"), differ},
        {"veltra-auth", veltra::test::real_folder(root / "runtime/veltra-auth"), differ},
    };
    // The missing state takes the check through its writes, the other through the comparison of
    // existing files.
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "archives in place" : "archives missing");
        arrange(placed);
        // The count holds for this starting state, which is why arrange also goes to the swap
        // helper below.
        const int steps = veltra::test::count_file_steps([&] { ASSERT_TRUE(check()); });
        veltra::test::swap_before_each_step(
            folders, steps, dir / "outside", [&] { arrange(placed); }, check,
            [](const GameResult<fs::path>& checked, const std::string& where) {
                veltra::test::ends_well_or_refuses_the_link(checked, where);
            },
            [&](const GameResult<fs::path>&, const std::string& where) {
                // A swapped run may have ended in a refusal with an archive still missing; this
                // call must complete the pair.
                auto again = check();
                ASSERT_TRUE(again) << where << ": " << again.error().message;
                EXPECT_EQ(jars_test_read(mod_path(root)), kJarsTestArchives.auth_mod) << where;
                EXPECT_EQ(jars_test_read(boot_path(root)), kJarsTestArchives.bootstrap) << where;
                EXPECT_EQ(jars_test_read(game_dir(root) / "mods/player.jar"), "player's") << where;
            });
    }
}

}  // namespace auth_jars_test
}  // namespace veltra::game
