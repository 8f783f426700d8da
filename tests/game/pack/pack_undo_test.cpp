// The undo of a staged transaction that cannot finish, on fixture game directories: v1
// installed, v2 staged and stopped part-way by its apply, then given up, then v3 installed.
// Only what v2 created leaves the game directory, into backups/<transaction>.undone or, past
// whatever stands in the way there, a later aside folder (a copy and a removal when the move
// crosses file systems); what v2 overwrote comes back from its saved copies; the player's
// files and whatever was found in backups/ stay.

#include "game/pack/pack_undo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "game/diagnostics.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_transaction.h"
#include "diagnostics_folder_of.h"
#include "pack_records_of.h"
#include "support/digest.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace pack_undo_test {
namespace fs = std::filesystem;

GameError disk_full() { return io_error_to_game_error(std::make_error_code(std::errc::no_space_on_device)); }

// What a test does right before a change reaches the disk.
using BeforeChange = std::function<void(const PackFileChange&)>;

// The disk, except that the `stop_at`-th copy into the game directory fails as on a full disk,
// every move fails as between two file systems when `cross_device`, and every copy into the
// `.undone` folder fails as on a full disk when `no_room`; `before` sees every change first.
class Seam final : public PackFileChanges {
public:
    Seam(fs::path game, int stop_at, bool cross_device, bool no_room, BeforeChange before = {})
        : game_(std::move(game)),
          stop_at_(stop_at),
          cross_device_(cross_device),
          no_room_(no_room),
          before_(std::move(before)) {}
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        if (before_) before_(change);
        if (cross_device_ && std::holds_alternative<MovePackFile>(change)) return fail(os_error(EXDEV));
        if (const auto* copy = std::get_if<CopyPackFile>(&change)) {
            if (copy->to.string().starts_with(game_.string() + "/") && ++copies_ == stop_at_) return fail(disk_full());
            if (no_room_ && copy->to.parent_path().string().find(".undone") != std::string::npos) {
                return fail(disk_full());
            }
        }
        return PackFileChanges::make(root, change, cancel);
    }

private:
    fs::path game_;
    int stop_at_;
    bool cross_device_;
    bool no_room_;
    BeforeChange before_;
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

// A run of the staged apply on `root` over the installed `receipt`, stopped at its
// `stop_at`-th copy into the game.
GameResult<void> apply_stopped(const fs::path& root, const Receipt& receipt, int stop_at) {
    Seam stopping(game_dir(root), stop_at, false, false);
    auto pending = read_pending_pack_of(root);
    if (!pending) return fail(pending.error());
    auto applied =
        apply_pending_pack(open_root_anchor(root).value(), *pending, receipt, CancelSignal(), {}, stopping);
    if (applied || applied.error().kind != GameErrorKind::NoSpace) {
        return fail(game_error(GameErrorKind::Invalid, "the apply did not stop as asked"));
    }
    return {};
}

// v1 installed on `root`, v2 staged with its mod at `mod` and its apply stopped at its
// `stop_at`-th copy into the game; v1's receipt, or the error of a step that went otherwise.
GameResult<Receipt> stage_stopped(const fs::path& root, int stop_at,
                                  const std::string& mod = "mods/gamma.jar") {
    std::vector<PackFile> v1;
    for (const auto& [path, content] : kV1) {
        v1.push_back(entry(root, path, content));
        test::write_file(game_dir(root) / path, content);
    }
    const Receipt installed{manifest(v1, "1"), "/src"};
    if (auto written = write_json_file(installed_pack_path(root), installed); !written) return fail(written.error());
    std::vector<PackFile> v2;
    for (const auto& [path, content] : kV2) {
        v2.push_back(entry(root, path == "mods/gamma.jar" ? mod : path, content));
    }
    const PendingPackInstall staged{manifest(v2, "2"), "/src", "tx", {}};
    if (auto written = write_json_file(pending_pack_path(root), staged); !written) return fail(written.error());
    if (auto stopped = apply_stopped(root, installed, stop_at); !stopped) {
        return fail(stopped.error());
    }
    return installed;
}

// The version published after the given-up one, installed over v1 once the undo ended.
const std::map<std::string, std::string> kV3 = {{"mods/alpha.jar", "alpha 3"},
                                                {"config/alpha.toml", "zoom 3"}};

GameResult<void> install_v3(const fs::path& root, const Receipt& installed) {
    std::vector<PackFile> v3;
    for (const auto& [path, content] : kV3) v3.push_back(entry(root, path, content));
    const PendingPackInstall staged{manifest(v3, "3"), "/src", "tx3", {}};
    if (auto written = write_json_file(pending_pack_path(root), staged); !written) {
        return fail(written.error());
    }
    return apply_pending_pack(open_root_anchor(root).value(), staged, installed, CancelSignal(), {},
                              disk_pack_file_changes());
}

GameResult<PackTransactionEnd> undo(const fs::path& root, const Receipt& installed, bool cross_device, bool no_room,
                                    BeforeChange before = {}) {
    auto pending = read_pending_pack_of(root);
    if (!pending) return fail(pending.error());
    Seam seam(game_dir(root), 0, cross_device, no_room, std::move(before));
    return end_unfinishable_pack(open_root_anchor(root).value(), *pending, installed, CancelSignal(), {}, seam);
}

// The undo of <root> run as a player whom permissions bind, with the seam's <cross_device>
// and <no_room> ("1" or "0"). Prints the error's kind and text on two lines; exit code 0
// when it ended undone, 1 with an error, 77 when the system gives a test no user namespace of
// its own.
int undo_bound_by_permissions(const std::vector<std::string>& args) {
    if (!test::bind_by_permissions()) return 77;
    const fs::path root = args.at(0);
    int code = 2;
    auto installed = read_installed_pack_of(root);
    if (installed && *installed) {
        auto ended = undo(root, **installed, args.at(1) == "1", args.at(2) == "1");
        if (!ended) {
            std::printf("%d\n%s\n", static_cast<int>(ended.error().kind),
                        ended.error().message.c_str());
        }
        code = !ended ? 1 : *ended == PackTransactionEnd::Undone ? 0 : 3;
    }
    std::fflush(stdout);
    // Without the leak check at exit: it cannot look into a process of another namespace.
    ::_exit(code);
}
const test::ChildRole bound_undo_role("undo-bound-by-permissions", undo_bound_by_permissions);

// `undo` in a child process bound by permissions; nothing when the system gives a test no user
// namespace of its own.
std::optional<GameResult<PackTransactionEnd>> bound_undo(const fs::path& root, bool cross_device,
                                                         bool no_room) {
    test::TestChild child("undo-bound-by-permissions",
                          {root.string(), cross_device ? "1" : "0", no_room ? "1" : "0"});
    const auto ended = child.wait();
    if (ended && !ended->signalled && ended->code == 77) return std::nullopt;
    if (ended && !ended->signalled && ended->code == 0) return PackTransactionEnd::Undone;
    const std::string& out = child.output();
    const std::size_t line = out.find('\n');
    if (!ended || ended->signalled || ended->code != 1 || line == std::string::npos) {
        return fail(game_error(GameErrorKind::Invalid,
                               "the child's undo: " + test::describe_end(ended) + " " + out));
    }
    const auto kind = static_cast<GameErrorKind>(test::role_number(out.substr(0, line)));
    return fail(game_error(kind, out.substr(line + 1, out.size() - line - 2)));
}

using Files = std::map<std::string, std::string>;

// Every entry below `folder`, never through a link: a file with its bytes, "<folder>" for an
// empty folder, "-> <target>" for a link (below `root` when it points there), "<other>" for
// anything else. Entries below `skip` are left out.
Files tree(const fs::path& folder, const fs::path& root = {},
           const std::vector<fs::path>& skip = {}) {
    Files out;
    if (!fs::exists(fs::symlink_status(folder))) return out;
    const fs::recursive_directory_iterator end;
    for (auto it = fs::recursive_directory_iterator(folder); it != end; ++it) {
        const fs::path& at = it->path();
        const std::string path = at.lexically_relative(folder).generic_string();
        if (std::ranges::find(skip, at) != skip.end()) {
            it.disable_recursion_pending();
        } else if (it->is_symlink()) {
            const fs::path target = fs::read_symlink(at);
            const fs::path inside = target.lexically_relative(root);
            out[path] = "-> " + (root.empty() || inside.empty() ? target : inside).generic_string();
        } else if (it->is_directory()) {
            if (fs::is_empty(at)) out[path] = "<folder>";
        } else {
            out[path] = it->is_regular_file() ? test::read_file(at) : "<other>";
        }
    }
    return out;
}

const Files kV1Game{{"config/alpha.toml", "zoom 1"}, {"mods/alpha.jar", "alpha 1"}};

// How many aside folders the undos of `root` logged as passed over.
std::size_t aside_folders_passed(const fs::path& root) {
    const std::string log = test::read_file(diagnostics_folder_of(root) / kDiagnosticsFileName);
    std::size_t count = 0;
    for (std::size_t at = log.find("pack.undo_aside_skipped"); at != std::string::npos;
         at = log.find("pack.undo_aside_skipped", at + 1)) {
        ++count;
    }
    return count;
}

fs::path undone_dir(const fs::path& root) { return profile_dir(root) / "backups/tx.undone"; }

// backups/ but for the saved copies of v2 and v3, its links as they point below `root`.
Files aside_tree(const fs::path& root) {
    const fs::path backups = profile_dir(root) / "backups";
    return tree(backups, root, {backups / "tx", backups / "tx3"});
}

// What lies outside the profile for links to point at: a file with the bytes of v2's mod and
// an empty folder.
const Files kOutside{{"folder", "<folder>"}, {"same", "gamma 1"}};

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
        Files aside;       ///< backups/ but for the saved copies after the undo
        bool bound = false;  ///< the undo runs as a player whom permissions bind
        std::string mod = "mods/gamma.jar";  ///< where v2 places the mod it creates
        std::function<void(const fs::path& root)> at_resume = {};  ///< what changes after an error
        Files resumed = {};  ///< backups/ but for the saved copies once the undo resumed
    };
    const Files& v1_game = kV1Game;
    const auto with = [](Files files, const Files& more) {
        for (const auto& [path, bytes] : more) files[path] = bytes;
        return files;
    };
    const auto nothing = [](const fs::path&) {};
    const auto link = [](const std::string& target, const std::string& at) {
        return [=](const fs::path& root) {
            fs::create_directories((profile_dir(root) / "backups" / at).parent_path());
            fs::create_symlink(root / target, profile_dir(root) / "backups" / at);
        };
    };
    const auto file = [](const std::string& at, const std::string& bytes) {
        return [=](const fs::path& root) {
            test::write_file(profile_dir(root) / "backups" / at, bytes);
        };
    };
    const auto mode = [](const std::string& at, fs::perms perms) {
        return [=](const fs::path& root) {
            const fs::path folder = profile_dir(root) / "backups" / at;
            if (!fs::exists(folder)) fs::create_directories(folder);
            fs::permissions(folder, perms);
        };
    };
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec;
    const fs::perms unsearchable = fs::perms::owner_read | fs::perms::owner_write;
    const auto both = [](auto first, auto second) {
        return [=](const fs::path& root) {
            first(root);
            second(root);
        };
    };
    const std::string full = disk_full().message;
    const Files players_gamma{{"mods/gamma.jar", "gamma 1"}, {"config/gamma.toml", "gamma = on"}};
    const Files gamma_aside{{"tx.undone/mods/gamma.jar", "gamma 1"}};
    const std::string gone = "-> outside/gone";
    const std::string same = "-> outside/same";
    const std::string folder = "-> outside/folder";
    const std::string mod = "tx.undone/mods/gamma.jar";
    const Files to_next_folder{{"tx.undone", "<folder>"},
                               {"tx.undone.1/mods/gamma.jar", "gamma 1"}};
    const Files to_next_folder_below{{"tx.undone/mods", "<folder>"},
                                     {"tx.undone.1/mods/gamma.jar", "gamma 1"}};
    // The longest name a file may have, whose first aside name leaves no room for ".1".
    const std::string long_mod = "mods/" + std::string(251, 'l') + ".jar";
    // Every aside folder there is taken by a file.
    Files blocked;
    for (std::uint64_t n = 0; n < 64; ++n) blocked[undone_folder_name("tx", n)] = "not a folder";
    const auto block_all = [blocked](const fs::path& root) {
        for (const auto& [at, bytes] : blocked) {
            test::write_file(profile_dir(root) / "backups" / at, bytes);
        }
    };
    const auto uncached = [](const fs::path& root) {
        fs::remove(pack_cache_dir(root) / sha256_hex("gamma 1"));
    };
    Files freed = blocked;
    freed.erase("tx.undone.7");
    freed["tx.undone.7/mods/gamma.jar"] = "gamma 1";
    // The error names the aside folder that failed last.
    const std::string no_place = "Не удалось отложить файл сборки «mods/gamma.jar»: папка «" +
                                 undone_dir(root()).string() + ".63» недоступна.";
    const std::vector<Case> cases = {
        {"the created mod goes aside, the overwritten one comes back", {}, 3, nothing, false, "",
         v1_game, gamma_aside},
        {"the player's files with the version's bytes stay", players_gamma, 2, nothing, false, "",
         with(v1_game, players_gamma), {}},
        {"a created place the player filled later with its bytes goes aside", {}, 1,
         [](const fs::path& root) {
             test::write_file(game_dir(root) / "mods/gamma.jar", "gamma 1");
         },
         false, "", v1_game, gamma_aside},
        {"a created place the player filled with other bytes stays", {}, 1,
         [](const fs::path& root) { test::write_file(game_dir(root) / "mods/gamma.jar", "mine"); },
         false, "", with(v1_game, {{"mods/gamma.jar", "mine"}}), {}},
        {"a later run adds what it finds missing to the created files, keeping the earlier ones",
         {{"config/gamma.toml", "gamma = on"}}, 2,
         [](const fs::path& root) {
             fs::remove(game_dir(root) / "config/gamma.toml");
             auto installed = read_installed_pack_of(root);
             ASSERT_TRUE(installed && *installed);
             ASSERT_TRUE(apply_stopped(root, **installed, 3));
             auto pending = read_pending_pack_of(root);
             ASSERT_TRUE(pending);
             EXPECT_EQ(pending->created_files,
                       (std::vector<std::string>{"mods/gamma.jar", "config/gamma.toml"}));
         },
         false, "", v1_game, with(gamma_aside, {{"tx.undone/config/gamma.toml", "gamma = on"}})},
        {"a name taken aside by other bytes passes to the next", {}, 3,
         both(file(mod, "other"),
              [](const fs::path& root) {
                  fs::create_directories(undone_dir(root) / "mods/gamma.jar.1");
              }),
         false, "", v1_game, {{mod, "other"}, {mod + ".1", "<folder>"}, {mod + ".2", "gamma 1"}}},
        {"a dangling link at the name passes to the next", {}, 3, link("outside/gone", mod), false,
         "", v1_game, {{mod, gone}, {mod + ".1", "gamma 1"}}},
        {"a link to the same bytes at the name passes to the next", {}, 3,
         link("outside/same", mod), false, "", v1_game, {{mod, same}, {mod + ".1", "gamma 1"}}},
        {"a link to the game's own file at the name passes to the next", {}, 3,
         link("profiles/main/game/mods/gamma.jar", mod), false, "", v1_game,
         {{mod, "-> profiles/main/game/mods/gamma.jar"}, {mod + ".1", "gamma 1"}}},
        {"a FIFO at the name passes to the next", {}, 3,
         [](const fs::path& root) {
             fs::create_directories(undone_dir(root) / "mods");
             ASSERT_EQ(::mkfifo((undone_dir(root) / "mods/gamma.jar").c_str(), 0600), 0);
         },
         false, "", v1_game, {{mod, "<other>"}, {mod + ".1", "gamma 1"}}},
        {"a dangling link at the next name passes to the one after", {}, 3,
         both(file(mod, "other"), link("outside/gone", mod + ".1")), false, "", v1_game,
         {{mod, "other"}, {mod + ".1", gone}, {mod + ".2", "gamma 1"}}},
        {"a link to the same bytes at the next name passes to the one after", {}, 3,
         both(file(mod, "other"), link("outside/same", mod + ".1")), false, "", v1_game,
         {{mod, "other"}, {mod + ".1", same}, {mod + ".2", "gamma 1"}}},
        {"an aside folder that is a link passes to the next folder", {}, 3,
         link("outside/folder", "tx.undone"), false, "", v1_game,
         {{"tx.undone", folder}, {"tx.undone.1/mods/gamma.jar", "gamma 1"}}},
        {"a link on the way in the aside folder passes to the next folder", {}, 3,
         link("outside/folder", "tx.undone/mods"), false, "", v1_game,
         {{"tx.undone/mods", folder}, {"tx.undone.1/mods/gamma.jar", "gamma 1"}}},
        {"a file on the way in the aside folder passes to the next folder", {}, 3,
         file("tx.undone/mods", "not a folder"), false, "", v1_game,
         {{"tx.undone/mods", "not a folder"}, {"tx.undone.1/mods/gamma.jar", "gamma 1"}}},
        {"the next folder follows the same rules", {}, 3,
         both(file("tx.undone/mods", "not a folder"), link("outside/folder", "tx.undone.1")), false,
         "", v1_game,
         {{"tx.undone/mods", "not a folder"},
          {"tx.undone.1", folder},
          {"tx.undone.2/mods/gamma.jar", "gamma 1"}}},
        {"a stop after the copy aside ends with the removal", {}, 3, file(mod, "gamma 1"), false,
         "", v1_game, gamma_aside},
        {"a stop after the copy into the next folder ends with the removal", {}, 3,
         both(link("outside/folder", "tx.undone"), file("tx.undone.1/mods/gamma.jar", "gamma 1")),
         false, "", v1_game, {{"tx.undone", folder}, {"tx.undone.1/mods/gamma.jar", "gamma 1"}}},
        {"without room aside the pack's cached bytes let it go", {}, 3, nothing, true, "", v1_game,
         {}},
        {"without room aside and without the cached bytes it waits for room", {}, 3, uncached, true,
         full, with(v1_game, {{"mods/gamma.jar", "gamma 1"}}), {}, false, "mods/gamma.jar", nothing,
         gamma_aside},
        {"a read-only aside folder passes to the next folder", {}, 3, mode("tx.undone", read_only),
         false, "", v1_game, to_next_folder, true},
        {"an aside folder that cannot be searched passes to the next folder", {}, 3,
         mode("tx.undone", fs::perms::none), false, "", v1_game, to_next_folder, true},
        {"a read-only folder on the way passes to the next folder", {}, 3,
         mode("tx.undone/mods", read_only), false, "", v1_game, to_next_folder_below, true},
        {"a folder on the way that cannot be searched passes to the next folder", {}, 3,
         mode("tx.undone/mods", unsearchable), false, "", v1_game, to_next_folder_below, true},
        {"an unreadable file of the entry's size at the name passes to the next", {}, 3,
         both(file(mod, "gamma 1"), mode(mod, fs::perms::none)), false, "", v1_game,
         {{mod, "gamma 1"}, {mod + ".1", "gamma 1"}}, true},
        {"a name too long for the next number passes to the next folder", {}, 3,
         file("tx.undone/" + long_mod, "other"), false, "", v1_game,
         {{"tx.undone/" + long_mod, "other"}, {"tx.undone.1/" + long_mod, "gamma 1"}}, false,
         long_mod},
        {"with every aside folder blocked the pack's cached bytes let it go", {}, 3, block_all,
         false, "", v1_game, blocked},
        {"with every aside folder blocked and without the cached bytes it waits for a free one",
         {}, 3, both(block_all, uncached), false, no_place,
         with(v1_game, {{"mods/gamma.jar", "gamma 1"}}), blocked, false, "mods/gamma.jar",
         [](const fs::path& root) { fs::remove(undone_dir(root).string() + ".7"); }, freed},
    };
    std::vector<std::string> unbound;
    for (const Case& c : cases) {
        // A move between file systems is a copy and a removal; the lack of room can only meet
        // that copy.
        for (const bool cross_device : {false, true}) {
            if (c.no_room && !cross_device) continue;
            const std::string where = c.name + (cross_device ? " (across file systems)" : "");
            fs::remove_all(root());
            fs::create_directories(root() / "outside/folder");
            test::write_file(root() / "outside/same", "gamma 1");
            for (const auto& [path, bytes] : c.before) test::write_file(game() / path, bytes);
            auto installed = stage_stopped(root(), c.stop_at, c.mod);
            ASSERT_TRUE(installed) << where << ": " << installed.error().message;
            c.at_undo(root());
            ASSERT_FALSE(HasFatalFailure()) << where;
            const auto run_undo =
                [&](bool no_room) -> std::optional<GameResult<PackTransactionEnd>> {
                if (c.bound) return bound_undo(root(), cross_device, no_room);
                return undo(root(), *installed, cross_device, no_room);
            };
            auto undone = run_undo(c.no_room);
            if (!undone) {
                unbound.push_back(where);
                continue;
            }
            auto& ended = *undone;
            if (c.error.empty()) {
                ASSERT_TRUE(ended) << where << ": " << ended.error().message;
                EXPECT_EQ(*ended, PackTransactionEnd::Undone) << where;
                EXPECT_FALSE(fs::exists(pending_pack_path(root()))) << where;
            } else {
                ASSERT_FALSE(ended) << where;
                EXPECT_EQ(ended.error().kind,
                          c.error == full ? GameErrorKind::NoSpace : GameErrorKind::Io)
                    << where;
                EXPECT_EQ(ended.error().message, c.error) << where;
                // Each aside folder passed over is logged once, with its reason.
                if (c.error == no_place) {
                    EXPECT_EQ(aside_folders_passed(root()), 64u) << where;
                }
                auto pending = read_pending_pack_of(root());
                ASSERT_TRUE(pending) << where;
                EXPECT_TRUE(pending->given_up) << where;
            }
            EXPECT_EQ(tree(game()), c.game) << where;
            EXPECT_EQ(aside_tree(root()), c.aside) << where;
            Files aside = c.aside;
            Files undone_game = c.game;
            if (!c.error.empty()) {
                // With room again, or a place freed, the undo resumes and ends.
                c.at_resume(root());
                auto resumed = run_undo(false);
                ASSERT_TRUE(resumed && *resumed)
                    << where << ": " << (resumed ? resumed->error().message : "");
                undone_game = v1_game;
                aside = c.resumed;
                EXPECT_EQ(tree(game()), undone_game) << where;
                EXPECT_EQ(aside_tree(root()), aside) << where;
            }
            // The next version installs over the undone one; nothing found aside or outside
            // has changed.
            auto next = install_v3(root(), *installed);
            ASSERT_TRUE(next) << where << ": " << next.error().message;
            EXPECT_EQ(tree(game()), with(undone_game, kV3)) << where;
            EXPECT_EQ(aside_tree(root()), aside) << where;
            EXPECT_EQ(tree(root() / "outside"), kOutside) << where;
        }
    }
    for (const std::string& where : unbound) {
        std::printf("%s: not run, this system gives a test no user namespace of its own\n",
                    where.c_str());
    }
}

// A folder on the way aside is swapped for a link to a folder outside the profile, and back,
// again and again while the undo runs (as another program of the player's could): the undo
// reaches every folder it writes in one step at a time from the profile, so nothing arrives
// through the link, and the file still goes aside.
TEST_F(PackUndoTest, AFolderSwappedForALinkWhileTheUndoRunsLetsNothingOut) {
    constexpr int kRounds = 20;
    constexpr int kSwapLimit = 1'000'000;  // per round, should the undo hang
    struct Case {
        std::string folder;  ///< below backups/, swapped with the link
        std::function<void(const fs::path& root)> at_undo;
    };
    const auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases = {
        {"tx.undone", nothing},
        {"tx.undone/mods", nothing},
        {"tx.undone.1",
         [](const fs::path& root) { test::write_file(undone_dir(root), "not a folder"); }},
    };
    for (const Case& c : cases) {
        for (const bool cross_device : {false, true}) {
            for (int round = 0; round < kRounds; ++round) {
                const std::string where = c.folder + (cross_device ? " across file systems" : "") +
                                          ", round " + std::to_string(round);
                fs::remove_all(root());
                fs::create_directories(root() / "outside/folder");
                test::write_file(root() / "outside/same", "gamma 1");
                auto installed = stage_stopped(root(), 3);
                ASSERT_TRUE(installed) << where << ": " << installed.error().message;
                c.at_undo(root());
                const fs::path folder = profile_dir(root()) / "backups" / c.folder;
                const fs::path link = root() / "link";
                fs::create_directories(folder);
                fs::create_symlink(root() / "outside/folder", link);
                const auto swap = [&] {
                    return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(),
                                       RENAME_EXCHANGE) == 0;
                };
                std::atomic<bool> done = false;
                int swaps = 0;
                std::thread swapper([&] {
                    while (!done && swaps < kSwapLimit && swap()) ++swaps;
                });
                auto ended = undo(root(), *installed, cross_device, false);
                done = true;
                swapper.join();
                if (fs::is_symlink(folder)) {
                    ASSERT_TRUE(swap()) << where << ": " << std::strerror(errno);
                }
                const std::string seen = where + " after " + std::to_string(swaps) + " swaps";
                ASSERT_TRUE(ended) << seen << ": " << ended.error().message;
                EXPECT_EQ(tree(root() / "outside"), kOutside) << seen;
                EXPECT_EQ(tree(game()), kV1Game) << where;
                const Files aside = aside_tree(root());
                EXPECT_EQ(std::ranges::count(aside | std::views::values, std::string("gamma 1")), 1)
                    << where;
            }
        }
    }
}

// A folder of the game, or the profile folder, is swapped for a link to a copy of itself outside
// the game root right before one step of the undo: that step fails with the refusal of a link,
// nothing outside changes, the undo does not end, and once the folder is back the next undo
// ends with the game as before.
TEST_F(PackUndoTest, AFolderSwappedForALinkBeforeAStepFailsThatStepAndChangesNothingOutside) {
    struct Case {
        std::string name;
        fs::path swapped;  ///< below the game root
        std::function<bool(const PackFileChange&, const fs::path& root)> before;
        std::function<void(const fs::path& root)> at_undo;
        bool cross_device = false;
        std::size_t passed = 0;  ///< aside folders passed over before the step
    };
    const auto removes_gamma = [](const PackFileChange& change, const fs::path& root) {
        const auto* removal = std::get_if<RemovePackFile>(&change);
        return removal != nullptr && removal->path == game_dir(root) / "mods/gamma.jar";
    };
    const auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases = {
        {"the restore of a saved copy", "profiles/main/game/mods",
         [](const PackFileChange& change, const fs::path& root) {
             const auto* copy = std::get_if<CopyPackFile>(&change);
             return copy != nullptr && copy->to == game_dir(root) / "mods/alpha.jar";
         },
         nothing},
        {"the removal once an aside copy is found", "profiles/main/game/mods", removes_gamma,
         [](const fs::path& root) { test::write_file(undone_dir(root) / "mods/gamma.jar", "gamma 1"); }},
        {"the removal with the bytes in the cache", "profiles/main/game/mods", removes_gamma,
         [](const fs::path& root) {
             for (std::uint64_t n = 0; n < 64; ++n) {
                 test::write_file(profile_dir(root) / "backups" / undone_folder_name("tx", n), "not a folder");
             }
         },
         false, 64},
        {"the copy across file systems", "profiles/main/game/mods",
         [](const PackFileChange& change, const fs::path& root) {
             const auto* copy = std::get_if<CopyPackFile>(&change);
             return copy != nullptr && copy->from == game_dir(root) / "mods/gamma.jar";
         },
         nothing, true},
        {"the removal after the copy across file systems", "profiles/main/game/mods", removes_gamma, nothing, true},
        {"the move aside", "profiles/main",
         [](const PackFileChange& change, const fs::path&) { return std::holds_alternative<MovePackFile>(change); },
         nothing},
    };
    for (const Case& c : cases) {
        fs::remove_all(root());
        auto installed = stage_stopped(root(), 3);
        ASSERT_TRUE(installed) << c.name << ": " << installed.error().message;
        c.at_undo(root());
        const fs::path copy = root() / "outside" / c.swapped.filename();
        test::SwappedForLink swap(root() / c.swapped, copy);
        const Files outside = tree(copy);
        bool swapped = false;
        auto ended = undo(root(), *installed, c.cross_device, false, [&](const PackFileChange& change) {
            if (!swapped && c.before(change, root())) swapped = swap.swap();
        });
        ASSERT_TRUE(swapped) << c.name;
        EXPECT_EQ(tree(copy), outside) << c.name;
        ASSERT_FALSE(ended) << c.name;
        EXPECT_EQ(ended.error().message, "Переход через ссылку в управляемой папке запрещён.") << c.name;
        // A step that fails on the game's side ends the undo at once: no aside folder is tried
        // after it.
        EXPECT_EQ(aside_folders_passed(root()), c.passed) << c.name;
        ASSERT_TRUE(swap.swap()) << c.name;
        auto again = undo(root(), *installed, c.cross_device, false);
        ASSERT_TRUE(again) << c.name << ": " << again.error().message;
        EXPECT_EQ(*again, PackTransactionEnd::Undone) << c.name;
        EXPECT_EQ(tree(game()), kV1Game) << c.name;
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
