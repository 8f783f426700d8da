#include "game/pack/pack_temporaries.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "addon_archive/guards.h"

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "diagnostics_folder_of.h"
#include "pack_records_of.h"
#include "platform/file_lock.h"
#include "platform/fs_ops.h"
#include "support/digest.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

PackFile entry(std::string path, Rule rule = Rule::Replace) {
    return PackFile{std::move(path), sha256_hex("x"), 1, std::nullopt, "x", rule, std::nullopt};
}

TEST(PackTemporaries, OnlyTheLaunchersOwnNamesAreWritersTemporaries) {
    const std::string id = "0123456789abcdef";
    EXPECT_EQ(temporary_file_name("pack.json", id), ".pack.json.veltra-0123456789abcdef.tmp");
    EXPECT_EQ(temporary_file_base(temporary_file_name("pack.json", id)), "pack.json");
    auto made = random_id();
    ASSERT_TRUE(made);
    EXPECT_TRUE(is_writer_temporary(temporary_file_name("copy", *made)));
    for (const char* name : {".copy.veltra-0123456789ABCDEF.tmp", ".copy.veltra-0123456789abcde.tmp",
                             ".copy.veltra-0123456789abcdef0.tmp", "copy.veltra-0123456789abcdef.tmp",
                             "..veltra-0123456789abcdef.tmp", ".copy.veltra-0123456789abcdef.tmp.jar",
                             ".copy-veltra-0123456789abcdef.tmp", ".copy-0123456789abcdef.tmp",
                             ".a.jar-0123456789abcdef.tmp"}) {
        EXPECT_FALSE(is_writer_temporary(name)) << name;
    }
}

// The disk, except that removing a file at or below one of `refused` fails as an immutable file
// does.
class RefusedRemoval final : public PackFileChanges {
public:
    explicit RefusedRemoval(std::vector<fs::path> refused) : refused_(std::move(refused)) {}
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        const auto* removal = std::get_if<RemovePackFile>(&change);
        if (removal != nullptr && std::ranges::any_of(refused_, [&](const fs::path& refused) {
                return removal->path == refused || removal->path.string().starts_with(refused.string() + "/");
            })) {
            return fail(os_error(EPERM));
        }
        return PackFileChanges::make(root, change, cancel);
    }

private:
    std::vector<fs::path> refused_;
};

// The start of the launcher process the sweep is told of, times before and after it, and the
// sweep's own time.
const fs::file_time_type kStarted =
    std::chrono::file_clock::from_sys(std::chrono::sys_seconds{1'800'000'000s});
const fs::file_time_type kBefore = kStarted - 24h;
const fs::file_time_type kAfter = kStarted + 1s;
const fs::file_time_type kNow = kStarted + 1h;

// The sweep of <root> with removing <refused>... (and what lies below) failing, as a user whom permissions bind: under
// root in a user namespace of its own, where root's files are no longer its own to override.
// Exit code 0 when it ran, 77 when the system gives a test no such namespace.
int sweep_bound_by_permissions(const std::vector<std::string>& args) {
    if (!test::bind_by_permissions()) return 77;
    RefusedRemoval changes({args.begin() + 1, args.end()});
    remove_pack_temporaries(open_root_anchor(args.at(0)).value(), changes, kStarted, kNow);
    // Without the leak check at exit: it cannot look into a process of another namespace.
    ::_exit(0);
}
const test::ChildRole sweep_role("sweep-bound-by-permissions", sweep_bound_by_permissions);

TEST(PackTemporaries, ANextCheckRemovesOnlyTheWritersLeftoversInTheFoldersTheyUse) {
    const test::TempDir dir;
    const fs::path root = dir.path();
    const std::string shaped = "config/.state.veltra-0123456789abcdef.tmp";
    const PackManifest staged{
        1, "pack", "2", "1.21.1", "21.1.266",
        {entry("mods/a.jar"), entry("config/deep/c.toml", Rule::Backup),
         entry("config/locked/l.toml", Rule::Backup), entry(shaped, Rule::Backup)}};
    const PackManifest installed{1, "pack", "1", "1.21.1", "21.1.266", {entry("resourcepacks/r.zip")}};
    ASSERT_TRUE(write_json_file(pending_pack_path(root), PendingPackInstall{staged, "/src", "0123abcd", {}}));
    ASSERT_TRUE(write_json_file(installed_pack_path(root), Receipt{installed, "/src"}));
    ASSERT_TRUE(read_pending_pack_of(root));

    // What a killed add-on install leaves: the installer's own staging file, never moved.
    const fs::path game_path = game_dir(root);
    fs::create_directories(game_path / "resourcepacks");
    auto packs = platform::open_folder(game_path / "resourcepacks");
    ASSERT_TRUE(packs) << packs.error().message();
    auto killed = addon_archive::stage_totem_file_at(packs->get());
    ASSERT_TRUE(killed) << killed.error().message;
    auto staging_now = addon_archive::stage_totem_file_at(packs->get());
    ASSERT_TRUE(staging_now) << staging_now.error().message;

    struct Case {
        std::string path;  ///< below the game root
        bool removed;
        fs::file_time_type written = kBefore;
    };
    const std::string game = "profiles/main/game/";
    const std::string id = "0123456789abcdef";
    const std::string backups = "profiles/main/backups/";
    const std::string addon_backups = "profiles/main/appearance-backups/";
    const std::string imports = "cache/appearance-imports/";
    const std::string held_import = "00000000000000ff";
    const std::vector<Case> cases = {
        {game + "mods/" + temporary_file_name("copy", id), true},
        {game + "mods/" + temporary_file_name("a.jar", id), true},
        {game + "config/deep/" + temporary_file_name("copy", "fedcba9876543210"), true},
        {game + "resourcepacks/" + temporary_file_name("copy", id), true},
        {"cache/pack/" + temporary_file_name("copy", id), true},
        {"cache/pack/" + temporary_file_name("auto-manifest.json", id), true},
        {"profiles/main/" + temporary_file_name("pending-pack.json", id), true},
        {backups + "0123abcd/config/" + temporary_file_name("copy", id), true},
        {backups + "0123abcd.undone/mods/" + temporary_file_name("copy", id), true},
        {backups + "0123abcd.undone.1/mods/" + temporary_file_name("copy", id), true},
        {backups + "0123abcd.undone.12/" + temporary_file_name("copy", id), true},
        // The add-on installer's staging files of a run before this process, in every folder
        // it stages in, whether or not a manifest places anything there.
        {game + "resourcepacks/" + *killed, true},
        {game + "mods/" + addon_staging_file_name(id), true},
        {game + "shaderpacks/" + addon_staging_file_name(id), true},
        // ... and one dated ahead of the sweep's clock: the clock was set back since.
        {game + "mods/" + addon_staging_file_name("fedcba9876543210"), true, kNow + 2min},
        // One of this process may be staging right now.
        {game + "resourcepacks/" + *staging_now, false, kAfter},
        {game + "shaderpacks/" + addon_staging_file_name("fedcba9876543210"), false, kStarted},
        {game + "resourcepacks/" + addon_staging_file_name("fedcba9876543210"), false, kNow + 30s},
        // The copier's temporaries of a killed add-on backup, restore or import, and the write
        // test of a killed folder choice, each from before this process; the same of this
        // process stay, and so do the other writers' names there.
        {game + "shaderpacks/" + temporary_file_name("copy", id), true},
        {addon_backups + id + "/resourcepacks/" + temporary_file_name("copy", id), true},
        {addon_backups + temporary_file_name("copy", id), true},
        {write_test_file_name(id), true},
        {game + "shaderpacks/" + temporary_file_name("copy", "fedcba9876543210"), false, kAfter},
        {game + "shaderpacks/" + temporary_file_name("a.zip", id), false},
        {addon_backups + id + "/mods/" + temporary_file_name("copy", id), false, kAfter},
        {addon_backups + id + "/mods/" + temporary_file_name("a.jar", id), false},
        // An import's folder goes once no import holds its lock, whatever its age; the one of
        // an import waiting for its install stays.
        {imports + id + "/Big Pack.zip", true},
        {imports + "fedcba9876543210/Pack.zip", true, kAfter},
        {imports + held_import + "/Pack.zip", false},
        {imports + "0123456789ABCDEF/Pack.zip", false},
        {imports + temporary_file_name("copy", id), false},
        {".veltra-write-test-0123456789ABCDEF", false},
        {write_test_file_name("fedcba9876543210"), false, kAfter},
        // A name a manifest gives, in place and saved, is the pack's or the player's.
        {game + shaped, false},
        {backups + "0123abcd/" + shaped, false},
        {backups + "0123abcd.undone/" + shaped, false},
        {backups + "0123abcd.undone.1/" + shaped, false},
        // Other names, and folders neither writer uses, are the player's.
        {game + "mods/.foo-0123456789abcdef.tmp", false},
        {game + "mods/.copy-0123456789abcdef.tmp", false},
        {game + "mods/" + temporary_file_name("copy", "0123456789ABCDEF"), false},
        {game + "mods/" + temporary_file_name("copy", id) + ".jar", false},
        {game + "saves/" + temporary_file_name("copy", id), false},
        {game + "resourcepacks/.appearance-0123456789ABCDEF.tmp", false},
        {game + "resourcepacks/.appearance-0123456789abcde.tmp", false},
        {game + "resourcepacks/" + addon_staging_file_name(id) + ".zip", false},
        {game + "resourcepacks/appearance-0123456789abcdef.tmp", false},
        {game + "config/" + addon_staging_file_name(id), false},
        {game + addon_staging_file_name(id), false},
        {backups + "other/" + temporary_file_name("copy", id), false},
        {backups + "0123abcd.undone.01/" + temporary_file_name("copy", id), false},
        {backups + "0123abcd.undonex/" + temporary_file_name("copy", id), false},
    };
    for (const Case& c : cases) {
        if (!fs::exists(root / c.path)) test::write_file(root / c.path, "left");
        fs::last_write_time(root / c.path, c.written);
    }
    auto held = platform::FileLock::try_lock_folder(AT_FDCWD, root / imports / held_import);
    ASSERT_TRUE(held) << held.error().message();
    fs::create_directories(root / game / "mods" / temporary_file_name("x", id));  // a folder stays
    // One leftover that cannot be removed and one in a folder that cannot be listed: the sweep
    // logs each and goes on.
    const fs::path stuck = root / game / "mods" / temporary_file_name("stuck", id);
    test::write_file(stuck, "left");
    const fs::path locked = root / game / "config/locked";
    const fs::path unseen = locked / temporary_file_name("copy", id);
    test::write_file(unseen, "left");
    // A folder of many leftovers none of which can be removed (an immutable one) yields one line.
    const fs::path immutable = root / addon_backups / "fedcba9876543210" / "resourcepacks";
    for (const char* id_of_copy : {"0000000000000001", "0000000000000002", "0000000000000003"}) {
        const fs::path copy = immutable / temporary_file_name("copy", id_of_copy);
        test::write_file(copy, "left");
        fs::last_write_time(copy, kBefore);
    }
    fs::create_directories(profile_dir(root) / "logs");
    // Every time the sweep may compare comes from the fixed start above, the folders'
    // included: none keeps the time the system gave it, which the real date overtakes.
    for (const fs::path& file : {stuck, unseen}) fs::last_write_time(file, kBefore);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) fs::last_write_time(entry.path(), kBefore);
    }
    fs::last_write_time(root, kBefore);
    fs::permissions(locked, fs::perms::none);

    test::TestChild child("sweep-bound-by-permissions", {root.string(), stuck.string(), immutable.string()});
    const auto ended = child.wait();
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
    if (ended->code == 77) GTEST_SKIP() << "this system gives a test no user namespace of its own";
    ASSERT_EQ(ended->code, 0) << child.output();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(root / c.path), !c.removed) << c.path;
    EXPECT_FALSE(fs::exists(root / imports / id));
    EXPECT_TRUE(fs::is_directory(root / game / "mods" / temporary_file_name("x", id)));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(fs::exists(unseen));
    const std::string log = test::read_file(diagnostics_folder_of(root) / kDiagnosticsFileName);
    std::vector<std::string> skipped;
    for (std::size_t at = log.find("pack.temporary_skipped"); at != std::string::npos;
         at = log.find("pack.temporary_skipped", at + 1)) {
        const std::size_t start = log.rfind('\n', at) + 1;
        skipped.push_back(log.substr(start, log.find('\n', at) - start));
    }
    const auto logged_once = [&](const std::string& text) {
        return std::ranges::count_if(skipped, [&](const std::string& line) {
                   return line.find(text) != std::string::npos;
               }) == 1;
    };
    EXPECT_EQ(skipped.size(), 3u) << log;
    EXPECT_TRUE(logged_once(stuck.filename().string())) << log;
    EXPECT_TRUE(logged_once(locked.string() + "/")) << log;
    EXPECT_TRUE(logged_once("\"left\":3")) << log;
    EXPECT_TRUE(logged_once("\"path\":\"" + immutable.string() + "\"")) << log;
}

// A thread swaps folders the sweep works in for links to a folder outside the game root that
// holds leftovers of every swept shape, again and again while the sweep runs; whenever the
// sweep looks, the outside folder is never reached.
TEST(PackTemporaries, AFolderSwappedForALinkMeanwhileNeverLeadsTheSweepOutside) {
    const test::TempDir dir;
    const fs::path root = dir / "root";
    const PackManifest staged{1, "pack", "2", "1.21.1", "21.1.266", {entry("mods/a.jar")}};
    ASSERT_TRUE(write_json_file(pending_pack_path(root),
                                PendingPackInstall{staged, "/src", "0123abcd", {}}));
    const fs::path outside = dir / "outside";
    const std::string id = "0123456789abcdef";
    for (const std::string& name :
         {temporary_file_name("copy", id), temporary_file_name("a.jar", id),
          addon_staging_file_name(id)}) {
        test::write_file(outside / name, "outside");
        fs::last_write_time(outside / name, kBefore);
    }
    const fs::path backups = profile_dir(root) / "backups";
    const std::vector<fs::path> swapped = {
        backups / "0123abcd.undone.5", backups / "0123abcd.undone/mods", game_dir(root) / "mods",
        game_dir(root) / "resourcepacks", profile_dir(root)};
    for (const fs::path& folder : swapped) {
        fs::create_directories(folder);
        fs::create_directory_symlink(outside, folder.string() + "-link");
    }
    const auto exchange = [](const fs::path& folder) {
        const std::string link = folder.string() + "-link";
        return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
    };
    if (!exchange(swapped[0])) GTEST_SKIP() << "this file system cannot exchange two names";
    ASSERT_TRUE(exchange(swapped[0]));

    std::atomic<bool> sweeping = true;
    std::atomic<int> swaps = 0;
    std::atomic<bool> swapper_ended = false;
    std::thread swapper([&] {
        for (int round = 0; round < 1'000'000 && sweeping; ++round) {
            for (const fs::path& folder : swapped) swaps += exchange(folder) ? 1 : 0;
            for (const fs::path& folder : swapped) (void)exchange(folder);
        }
        swapper_ended = true;
    });
    while (swaps == 0 && !swapper_ended) std::this_thread::yield();
    for (int sweep = 0; sweep < 300; ++sweep) {
        remove_pack_temporaries(open_root_anchor(root).value(), disk_pack_file_changes(), kStarted, kNow);
    }
    sweeping = false;
    swapper.join();

    EXPECT_GT(swaps.load(), 0);
    std::vector<std::string> left;
    for (const auto& file : fs::directory_iterator(outside)) {
        left.push_back(file.path().filename().string() + " " + test::read_file(file.path()));
    }
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{temporary_file_name("a.jar", id) + " outside",
                                              addon_staging_file_name(id) + " outside",
                                              temporary_file_name("copy", id) + " outside"}));
}

// A stale import folder and the folder of an import still waiting for its install, both holding
// a copy of one name, exchange names again and again while sweeps run: only the stale folder's
// copy ever goes, the waiting import's copy always stays.
TEST(PackTemporaries, AStaleImportFolderExchangedWithALiveOneTakesOnlyItsOwnCopy) {
    const test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path imports = cache_dir(root) / kAddonImportFolder;
    const fs::path live = imports / "0123456789abcdef";
    const fs::path stale = imports / "fedcba9876543210";
    test::write_file(live / "MyPack.zip", "live");
    auto held = platform::FileLock::try_lock_folder(AT_FDCWD, live);
    ASSERT_TRUE(held) << held.error().message();
    const auto make_stale = [&] {
        // Whichever name the sweep took, the stale folder comes back there.
        for (const fs::path& folder : {live, stale}) {
            if (!fs::exists(folder)) test::write_file(folder / "MyPack.zip", "stale");
        }
    };
    make_stale();
    const auto exchange = [&] { return test::exchange_names(live, stale); };
    if (!exchange()) GTEST_SKIP() << "this file system cannot exchange two names";
    ASSERT_TRUE(exchange());

    std::atomic<bool> sweeping = true;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        for (int round = 0; round < 10'000'000 && sweeping; ++round) swaps += exchange() ? 1 : 0;
    });
    // The race begins once the swapper is exchanging (on a busy machine it may start late).
    const bool started = test::wait_until_started(swaps);
    int lost_at = -1;
    for (int sweep = 0; started && sweep < 300 && lost_at < 0; ++sweep) {
        remove_pack_temporaries(open_root_anchor(root).value(), disk_pack_file_changes(), kStarted, kNow);
        struct stat copy {};
        if (::fstatat(held->fd(), "MyPack.zip", &copy, AT_SYMLINK_NOFOLLOW) != 0) lost_at = sweep;
        make_stale();
    }
    sweeping = false;
    swapper.join();
    EXPECT_TRUE(started) << "the swapper made no exchange within a minute";
    EXPECT_EQ(lost_at, -1) << "the waiting import's copy went in sweep " << lost_at;
}

}  // namespace
}  // namespace veltra::game
