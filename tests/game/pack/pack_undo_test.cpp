// The undo of a staged transaction that cannot finish, on fixture game directories: v1
// installed, v2 staged and stopped part-way by its apply, then given up. Only what v2 created
// leaves the game directory, into backups/<transaction>.undone (a copy and a removal when the
// move crosses file systems); what v2 overwrote comes back from its saved copies; the player's
// files stay.

#include "game/pack/pack_undo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_transaction.h"
#include "support/digest.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace pack_undo_test {
namespace fs = std::filesystem;

GameError disk_full() { return io_error_to_game_error(std::make_error_code(std::errc::no_space_on_device)); }

// The disk, except that the `stop_at`-th copy into the game directory fails as on a full disk,
// every move fails as between two file systems when `cross_device`, and every copy into the
// `.undone` folder fails as on a full disk when `no_room`.
class Seam final : public PackFileChanges {
public:
    Seam(fs::path game, int stop_at, bool cross_device, bool no_room)
        : game_(std::move(game)), stop_at_(stop_at), cross_device_(cross_device), no_room_(no_room) {}
    GameResult<void> make(const PackFileChange& change, const CancelSignal& cancel) override {
        if (cross_device_ && std::holds_alternative<MovePackFile>(change)) return fail(os_error(EXDEV));
        if (const auto* copy = std::get_if<CopyPackFile>(&change)) {
            if (copy->to.string().starts_with(game_.string() + "/") && ++copies_ == stop_at_) return fail(disk_full());
            if (no_room_ && copy->to.parent_path().string().find(".undone") != std::string::npos) {
                return fail(disk_full());
            }
        }
        return PackFileChanges::make(change, cancel);
    }

private:
    fs::path game_;
    int stop_at_;
    bool cross_device_;
    bool no_room_;
    int copies_ = 0;
};

const std::map<std::string, std::string> kV1 = {{"mods/alpha.jar", "alpha 1"}, {"config/alpha.toml", "zoom 1"}};
// v2 in manifest order: the apply copies alpha.jar, gamma.jar, gamma.toml, alpha.toml.
const std::vector<std::pair<std::string, std::string>> kV2 = {{"mods/alpha.jar", "alpha 2"},
                                                              {"mods/gamma.jar", "gamma 1"},
                                                              {"config/gamma.toml", "gamma = on"},
                                                              {"config/alpha.toml", "zoom 2"}};

// A pack entry whose content sits in the pack cache of `root`.
PackFile entry(const fs::path& root, const std::string& path, const std::string& content) {
    const std::string digest = sha256_hex(content);
    test::write_file(pack_cache_dir(root) / digest, content);
    const Rule rule = path.starts_with("config/") ? Rule::Backup : Rule::Replace;
    return PackFile{path, digest, content.size(), std::nullopt, digest, rule, std::nullopt};
}

PackManifest manifest(std::vector<PackFile> files, std::string version) {
    return PackManifest{1, "pack", std::move(version), "1.21.1", "21.1.266", std::move(files)};
}

// v1 installed on `root`, v2 staged and its apply stopped at its `stop_at`-th copy into the
// game; v1's receipt, or the error of a step that went otherwise.
GameResult<Receipt> stage_stopped(const fs::path& root, int stop_at) {
    std::vector<PackFile> v1;
    for (const auto& [path, content] : kV1) {
        v1.push_back(entry(root, path, content));
        test::write_file(game_dir(root) / path, content);
    }
    const Receipt installed{manifest(v1, "1"), "/src"};
    if (auto written = write_json_file(installed_pack_path(root), installed); !written) return fail(written.error());
    std::vector<PackFile> v2;
    for (const auto& [path, content] : kV2) v2.push_back(entry(root, path, content));
    const PendingPackInstall staged{manifest(v2, "2"), "/src", "tx", {}};
    if (auto written = write_json_file(pending_pack_path(root), staged); !written) return fail(written.error());
    Seam stopping(game_dir(root), stop_at, false, false);
    auto pending = read_pending_pack(root);
    if (!pending) return fail(pending.error());
    auto applied = apply_pending_pack(GameFiles{root, {}}, *pending, installed, CancelSignal(), {}, stopping);
    if (applied || applied.error().kind != GameErrorKind::NoSpace) {
        return fail(game_error(GameErrorKind::Invalid, "the apply did not stop as asked"));
    }
    return installed;
}

GameResult<PackTransactionEnd> undo(const fs::path& root, const Receipt& installed, bool cross_device, bool no_room) {
    auto pending = read_pending_pack(root);
    if (!pending) return fail(pending.error());
    Seam seam(game_dir(root), 0, cross_device, no_room);
    return end_unfinishable_pack(GameFiles{root, {}}, *pending, installed, CancelSignal(), {}, seam);
}

using Files = std::map<std::string, std::string>;

// Every file below `folder` with its bytes ("<folder>" for an empty folder).
Files tree(const fs::path& folder) {
    Files out;
    if (!fs::exists(folder)) return out;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(item.path(), folder).generic_string();
        if (item.is_regular_file()) out[path] = test::read_file(item.path());
        if (item.is_directory() && fs::is_empty(item.path())) out[path] = "<folder>";
    }
    return out;
}

const Files kV1Game{{"config/alpha.toml", "zoom 1"}, {"mods/alpha.jar", "alpha 1"}};

fs::path undone_dir(const fs::path& root) { return profile_dir(root) / "backups/tx.undone"; }

class PackUndoTest : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path(); }
    fs::path game() const { return game_dir(root()); }

    test::TempDir dir_;
};

TEST_F(PackUndoTest, OnlyWhatTheTransactionCreatedLeavesTheGameAndAlwaysArrivesAside) {
    struct Case {
        std::string name;
        Files before;      ///< the player's files when the apply first runs
        int stop_at;       ///< the apply's copy into the game that fails
        std::function<void(const fs::path& root)> at_undo;  ///< what changes before the undo
        bool no_room;      ///< no room for a copy into the `.undone` folder
        std::string error;  ///< the undo's error, "" when it ends
        Files game;        ///< the game directory after the undo
        Files aside;       ///< backups/tx.undone after the undo
    };
    const Files& v1_game = kV1Game;
    const auto with = [](Files files, const Files& more) {
        for (const auto& [path, bytes] : more) files[path] = bytes;
        return files;
    };
    const auto nothing = [](const fs::path&) {};
    const std::string full = disk_full().message;
    const Files players_gamma{{"mods/gamma.jar", "gamma 1"}, {"config/gamma.toml", "gamma = on"}};
    const std::vector<Case> cases = {
        {"the created mod goes aside, the overwritten one comes back", {}, 3, nothing, false, "", v1_game,
         {{"mods/gamma.jar", "gamma 1"}}},
        {"the player's files with the version's bytes stay", players_gamma, 2, nothing, false, "",
         with(v1_game, players_gamma), {}},
        {"a created place the player filled later with its bytes goes aside", {}, 1,
         [](const fs::path& root) { test::write_file(game_dir(root) / "mods/gamma.jar", "gamma 1"); }, false, "",
         v1_game, {{"mods/gamma.jar", "gamma 1"}}},
        {"a created place the player filled with other bytes stays", {}, 1,
         [](const fs::path& root) { test::write_file(game_dir(root) / "mods/gamma.jar", "mine"); }, false, "",
         with(v1_game, {{"mods/gamma.jar", "mine"}}), {}},
        {"a name taken aside by other bytes passes to the next", {}, 3,
         [](const fs::path& root) {
             test::write_file(undone_dir(root) / "mods/gamma.jar", "other");
             fs::create_directories(undone_dir(root) / "mods/gamma.jar.1");
         },
         false, "", v1_game,
         {{"mods/gamma.jar", "other"}, {"mods/gamma.jar.1", "<folder>"}, {"mods/gamma.jar.2", "gamma 1"}}},
        {"a stop after the copy aside ends with the removal", {}, 3,
         [](const fs::path& root) { test::write_file(undone_dir(root) / "mods/gamma.jar", "gamma 1"); }, false, "",
         v1_game, {{"mods/gamma.jar", "gamma 1"}}},
        {"without room aside the pack's cached bytes let it go", {}, 3, nothing, true, "", v1_game, {}},
        {"without room aside and without the cached bytes it waits for room", {}, 3,
         [](const fs::path& root) { fs::remove(pack_cache_dir(root) / sha256_hex("gamma 1")); }, true, full,
         {{"mods/alpha.jar", "alpha 1"}, {"mods/gamma.jar", "gamma 1"}, {"config/alpha.toml", "zoom 1"}}, {}},
    };
    for (const Case& c : cases) {
        // A move between file systems is a copy and a removal; the lack of room can only meet
        // that copy.
        for (const bool cross_device : {false, true}) {
            if (c.no_room && !cross_device) continue;
            const std::string where = c.name + (cross_device ? " (across file systems)" : "");
            fs::remove_all(root());
            fs::create_directories(root());
            for (const auto& [path, bytes] : c.before) test::write_file(game() / path, bytes);
            auto installed = stage_stopped(root(), c.stop_at);
            ASSERT_TRUE(installed) << where << ": " << installed.error().message;
            c.at_undo(root());
            auto ended = undo(root(), *installed, cross_device, c.no_room);
            if (c.error.empty()) {
                ASSERT_TRUE(ended) << where << ": " << ended.error().message;
                EXPECT_EQ(*ended, PackTransactionEnd::Undone) << where;
                EXPECT_FALSE(fs::exists(pending_pack_path(root()))) << where;
            } else {
                ASSERT_FALSE(ended) << where;
                EXPECT_EQ(ended.error().kind, GameErrorKind::NoSpace) << where;
                EXPECT_EQ(ended.error().message, c.error) << where;
                auto pending = read_pending_pack(root());
                ASSERT_TRUE(pending) << where;
                EXPECT_TRUE(pending->given_up) << where;
            }
            EXPECT_EQ(tree(game()), c.game) << where;
            EXPECT_EQ(tree(undone_dir(root())), c.aside) << where;
            if (!c.error.empty()) {
                // With room again the undo resumes and ends.
                auto resumed = undo(root(), *installed, cross_device, false);
                ASSERT_TRUE(resumed) << where << ": " << resumed.error().message;
                EXPECT_EQ(tree(game()), v1_game) << where;
                EXPECT_EQ(tree(undone_dir(root())), (Files{{"mods/gamma.jar", "gamma 1"}})) << where;
            }
        }
    }
}

// The undo with the game's mods folder on a file system of its own, as a second drive or a
// bind mount puts it. Exit code 0 when every check held, 77 when this system gives a test no
// mount of its own, else the number of the failed check.
const test::ChildRole undo_across_volumes("undo-with-mods-on-another-volume", [](const std::vector<std::string>& args) {
    const fs::path root = args.at(0);
    // Room for the launcher's reserve of free space, which tmpfs takes only as it is written.
    if (!test::mount_private_volume(game_dir(root) / "mods", "256m")) return 77;
    auto installed = stage_stopped(root, 3);
    if (!installed) return 10;
    auto ended = undo(root, *installed, false, false);
    if (!ended || *ended != PackTransactionEnd::Undone) return 11;
    if (tree(game_dir(root)) != kV1Game) return 12;
    if (tree(undone_dir(root)) != Files{{"mods/gamma.jar", "gamma 1"}}) return 13;
    return 0;
});

TEST_F(PackUndoTest, ModsOnAnotherFileSystemAreMovedAsideAllTheSame) {
    fs::create_directories(game() / "mods");
    test::TestChild child("undo-with-mods-on-another-volume", {root().string()});
    const auto ended = child.wait();
    ASSERT_TRUE(ended && !ended->signalled) << test::describe_end(ended) << " " << child.output();
    if (ended->code == 77) GTEST_SKIP() << "this system lets no test mount a file system of its own";
    EXPECT_EQ(ended->code, 0) << child.output();
}

}  // namespace pack_undo_test
}  // namespace veltra::game
