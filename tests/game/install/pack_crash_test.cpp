// Crash safety of the modpack road. A child program (pack_road_program) runs the real road
// from v1 installed to v2 against the world and ends with _exit right after its k-th file
// change, for every k, and so does the road that undoes a staged v2 which can no longer
// finish and installs v3; another child importing a local pack is SIGKILLed as it makes a
// change, at the first, middle and last change of every kind the import makes. After each
// end: pack.json is the receipt from before or after the road, the installed pack verifies
// exactly when no transaction is staged, no player byte is lost, and the next run completes
// with the tree of an uninterrupted run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "game/install/pack_sync.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_temporaries.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"
#include "pack_records_of.h"
#include "pack_road_world.h"
#include "support/digest.h"
#include "testing/budget.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace veltra::game {
namespace pack_crash_test {
namespace fs = std::filesystem;
using pack_road::snapshot;

const fs::path kProgram = fs::path(VELTRA_TEST_BINARY_DIR) / "tests/game/pack_road_program";
constexpr std::uint64_t kNow = 1'800'000'000;

struct Child {
    pid_t pid = -1;
    int in = -1;   ///< the child's standard input
    int out = -1;  ///< the child's standard output
};

Child spawn_program(const std::vector<std::string>& args) {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> all{kProgram.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    child.in = to_child[1];
    child.out = from_child[0];
    return child;
}

// Reads the child's output line by line until it ends or `on_line` returns false.
std::string read_lines(const Child& child, const std::function<bool(const std::string&)>& on_line = {}) {
    std::string all;
    std::string line;
    char byte;
    while (read(child.out, &byte, 1) == 1) {
        all += byte;
        if (byte != '\n') {
            line += byte;
            continue;
        }
        if (on_line && !on_line(line)) break;
        line.clear();
    }
    return all;
}

int wait_child(Child& child) {
    close(child.in);
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct ChildRun {
    int code = 0;
    std::string output;
};

ChildRun run_program(const std::vector<std::string>& args) {
    Child child = spawn_program(args);
    ChildRun run;
    run.output = read_lines(child);
    run.code = wait_child(child);
    return run;
}

long changes_of(const ChildRun& run) {
    const auto at = run.output.rfind("changes ");
    return at == std::string::npos ? -1 : std::stol(run.output.substr(at + 8));
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The player's files with their bytes, each in place or saved under a backup folder.
void expect_player_bytes_kept(const fs::path& root, const std::map<std::string, std::string>& player,
                              const std::string& where) {
    for (const auto& [path, bytes] : player) {
        bool found = fs::exists(game_dir(root) / path) && test::read_file(game_dir(root) / path) == bytes;
        const fs::path backups = profile_dir(root) / "backups";
        if (!found && fs::exists(backups)) {
            for (const auto& tx : fs::directory_iterator(backups)) {
                found = found || (fs::exists(tx.path() / path) && test::read_file(tx.path() / path) == bytes);
            }
        }
        EXPECT_TRUE(found) << where << ": " << path;
    }
}

// pack.json is one of the two receipts; the pack verifies exactly when nothing is staged.
void expect_one_receipt(const fs::path& root, const Receipt& v1, const Receipt& v2, const std::string& where) {
    auto receipt = read_installed_pack_of(root);
    ASSERT_TRUE(receipt && *receipt) << where;
    EXPECT_TRUE((*receipt)->manifest == v1.manifest || (*receipt)->manifest == v2.manifest) << where;
    const bool staged = fs::exists(pending_pack_path(root));
    EXPECT_EQ(static_cast<bool>(verify_installed_pack(root, CancelSignal())), !staged) << where;
}

Receipt receipt_of(const fs::path& root) {
    auto receipt = read_installed_pack_of(root);
    EXPECT_TRUE(receipt && *receipt);
    return receipt && *receipt ? **receipt : Receipt{};
}

// The player's edits beside the installed v1.
const std::map<std::string, std::string> kPlayerEdits = {{"config/alpha-client.toml", "zoom = 9 # mine\n"},
                                                         {"config/keys.txt", "key.jump = j\n"},
                                                         {"resourcepacks/mine.zip", "my own pack"}};

// The world's modpack channel, and the road program run against it: the distribution check
// (forced, install asked) on `root`, ended after its k-th file change (0: never).
struct RoadWorld {
    pack_road::ModpackWorld channel = pack_road::make_modpack_world();
    bool cross_device = false;  ///< every move of a file fails as between two file systems

    [[nodiscard]] ChildRun road(const fs::path& root, long k) const {
        std::vector<std::string> args{"road", root.string(), std::to_string(channel.world->port()),
                                      channel.world->ca_file().string(), std::to_string(kNow), std::to_string(k)};
        if (cross_device) args.emplace_back("cross-device");
        return run_program(args);
    }

    // The road run whole on a copy of `start` at `reference`: its number of file changes, -1
    // when it failed.
    [[nodiscard]] long uninterrupted(const fs::path& start, const fs::path& reference) const {
        copy_tree(start, reference);
        const ChildRun run = road(reference, 0);
        EXPECT_EQ(run.code, 0) << run.output;
        return run.code == 0 ? changes_of(run) : -1;
    }

    // v1 installed on `root` by the road, then the player's edits; v1's receipt.
    [[nodiscard]] Receipt install_v1(const fs::path& root) const {
        pack_road::record_pack_client(root);
        const ChildRun first = road(root, 0);
        EXPECT_EQ(first.code, 0) << first.output;
        for (const auto& [path, bytes] : kPlayerEdits) test::write_file(game_dir(root) / path, bytes);
        return receipt_of(root);
    }
};

// The road on a copy of `start`, ended after its k-th file change for every k up to the
// changes of an uninterrupted run; after each stop one of the two receipts holds and no player
// byte is lost, and the next run resumes to the uninterrupted run's tree (as `tree` reads it).
struct EveryStop {
    using Check = std::function<void(const fs::path& root, const std::string& where)>;

    const RoadWorld& world;
    const fs::path& dir;
    const fs::path& start;
    const Receipt& before;
    const Receipt& after;
    std::function<std::map<std::string, std::string>(const fs::path&)> tree;

    /// `at_stop` checks more of a stopped tree, `resumed` more of the tree once resumed.
    void check(long total, const std::map<std::string, std::string>& expected, const Check& at_stop,
               const Check& resumed) const {
        for (long k = 1; k <= total; ++k) {
            const std::string where = "k=" + std::to_string(k);
            const fs::path root = dir / ("k" + std::to_string(k));
            copy_tree(start, root);
            const ChildRun ended = world.road(root, k);
            ASSERT_EQ(ended.code, 42) << where << ": " << ended.output;
            expect_one_receipt(root, before, after, where);
            expect_player_bytes_kept(root, kPlayerEdits, where);
            at_stop(root, where);
            const ChildRun resumed_run = world.road(root, 0);
            ASSERT_EQ(resumed_run.code, 0) << where << ": " << resumed_run.output;
            EXPECT_EQ(tree(root), expected) << where;
            resumed(root, where);
            fs::remove_all(root);
        }
    }
};

TEST(PackRoadCrash, EndedAfterEveryFileChangeFromV1ToV2) {
    // One program run for every file change of the update, then its recovery.
    const veltra::test::Budget budget(std::chrono::minutes(3));
    const RoadWorld world;
    ASSERT_TRUE(world.channel.world->ok());
    devserver::ModpackService& modpack = *world.channel.modpack;
    test::TempDir dir;

    const fs::path template_root = dir / "template";
    const Receipt v1 = world.install_v1(template_root);
    modpack.publish("1.1.0");

    const fs::path reference = dir / "reference";
    const long total = world.uninterrupted(template_root, reference);
    ASSERT_GT(total, 10);
    const Receipt v2 = receipt_of(reference);
    ASSERT_EQ(v2.manifest.version, "1.1.0");
    const auto expected = snapshot(reference);
    EXPECT_EQ(expected.count("profiles/main/backups/*/config/alpha-client.toml"), 1u);
    EXPECT_EQ(expected.count("profiles/main/backups/*/mods/beta.jar"), 1u);

    const EveryStop every_stop{world, dir.path(), template_root, v1, v2,
                               [](const fs::path& root) { return snapshot(root); }};
    every_stop.check(total, expected, [](const fs::path&, const std::string&) {},
                     [&](const fs::path& root, const std::string& where) {
                         const ChildRun again = world.road(root, 0);
                         ASSERT_EQ(again.code, 0) << where << ": " << again.output;
                         EXPECT_EQ(snapshot(root), expected) << where;
                     });
}

// v1 installed with the player's edits, v2 staged and stopped part-way, one of its files gone
// for good, v3 published: one program run for every file change of the check that gives v2 up
// and installs v3, then its recovery. With `cross_device` the move aside of v2's mod is a copy
// and a removal, and the road also stops between the two.
void every_stop_of_a_give_up(bool cross_device) {
    const veltra::test::Budget budget(std::chrono::minutes(3));
    RoadWorld world;
    world.cross_device = cross_device;
    ASSERT_TRUE(world.channel.world->ok());
    devserver::ModpackService& modpack = *world.channel.modpack;
    test::TempDir dir;

    const fs::path template_root = dir / "template";
    const Receipt v1 = world.install_v1(template_root);
    const auto hook = test::make_curl_hook(*world.channel.world);
    auto files = build_download_client(template_root, hook);
    ASSERT_TRUE(files);
    pack_road::stage_unfinishable(*world.channel.world, modpack, *files, hook, "1.1.0");
    auto staged = read_pending_pack_of(template_root);
    ASSERT_TRUE(staged);
    const std::set<std::string> earlier{staged->transaction, staged->transaction + ".undone"};
    modpack.publish("1.2.0");

    const fs::path reference = dir / "reference";
    const long total = world.uninterrupted(template_root, reference);
    ASSERT_GT(total, 10);
    const Receipt v3 = receipt_of(reference);
    ASSERT_EQ(v3.manifest.version, "1.2.0");
    const auto expected = snapshot(reference, earlier);
    const fs::path aside = fs::path("backups") / (staged->transaction + ".undone") / "mods/gamma.jar";
    EXPECT_EQ(expected.count((fs::path("profiles/main") / aside).generic_string()), 1u);

    const EveryStop every_stop{world, dir.path(), template_root, v1, v3,
                               [&](const fs::path& root) { return snapshot(root, earlier); }};
    // Stops while v2's mod is moved aside and before its undo ends, and stops between v3's
    // receipt and the end of its transaction, are among them.
    int moved_aside = 0;
    int copied_aside = 0;
    int receipt_written = 0;
    every_stop.check(
        total, expected,
        [&](const fs::path& root, const std::string& where) {
            // Once marked, v2 is never staged again unmarked: a stop resumes the undoing.
            auto pending = read_pending_pack_of(root);
            if (pending && pending->manifest.version == "1.1.0" && where != "k=1") {
                EXPECT_TRUE(pending->given_up) << where;
                const fs::path mod = game_dir(root) / "mods/gamma.jar";
                if (fs::exists(profile_dir(root) / aside)) {
                    // Gone from the game once aside, unless the stop fell between the copy
                    // and the removal: then both hold the same bytes.
                    if (fs::exists(mod)) {
                        EXPECT_TRUE(cross_device) << where;
                        EXPECT_EQ(test::read_file(mod), test::read_file(profile_dir(root) / aside)) << where;
                        ++copied_aside;
                    } else {
                        ++moved_aside;
                    }
                }
            }
            if (pending && pending->manifest.version == "1.2.0" && receipt_of(root).manifest == v3.manifest) {
                ++receipt_written;
            }
        },
        [](const fs::path&, const std::string&) {});
    EXPECT_GT(moved_aside, 0);
    EXPECT_EQ(copied_aside > 0, cross_device);
    EXPECT_GT(receipt_written, 0);
}

TEST(PackRoadCrash, EndedAfterEveryFileChangeOfAGiveUp) { every_stop_of_a_give_up(false); }

TEST(PackRoadCrash, EndedAfterEveryFileChangeOfAGiveUpAcrossFileSystems) { every_stop_of_a_give_up(true); }

// A pack of `count` files beside its manifest; `generation` changes most of the content.
fs::path write_local_pack(const fs::path& folder, int count, int generation) {
    PackManifest manifest{1, "big-pack", "v" + std::to_string(generation), "1.21.1", "21.1.266", {}};
    for (int i = 0; i < count; ++i) {
        // Every third file keeps its content; from the second generation on, the last tenth
        // of the first is dropped and a tenth is new.
        if (generation > 1 && i >= count - count / 10) break;
        const int content_generation = i % 3 == 0 ? 1 : generation;
        const bool config = i % 7 == 0;
        const std::string path = (config ? "config/c" : "mods/m") + std::to_string(i) + (config ? ".toml" : ".jar");
        const std::string bytes = path + " generation " + std::to_string(content_generation) + std::string(i % 50, '#');
        test::write_file(folder / path, bytes);
        manifest.files.push_back(PackFile{path, sha256_hex(bytes), bytes.size(), std::nullopt, path,
                                          config ? Rule::Backup : Rule::Replace, std::nullopt});
    }
    if (generation > 1) {
        for (int i = 0; i < count / 10; ++i) {
            const std::string path = "mods/new" + std::to_string(i) + ".jar";
            const std::string bytes = path + " generation " + std::to_string(generation);
            test::write_file(folder / path, bytes);
            manifest.files.push_back(
                PackFile{path, sha256_hex(bytes), bytes.size(), std::nullopt, path, Rule::Replace, std::nullopt});
        }
    }
    EXPECT_TRUE(write_json_file(folder / "manifest.json", manifest));
    return folder / "manifest.json";
}

// A temporary folder in memory when the system has one: a SIGKILL ends the process the same
// way on any file system, and the runs then cost no disk flushes.
std::unique_ptr<test::TempDir> memory_temp_dir() {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    auto dir = std::make_unique<test::TempDir>();
    if (before != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    return dir;
}

// One change of an import as the announcing program names it: its kind and the path it changes.
struct AnnouncedChange {
    std::string kind;
    fs::path path;
};

struct AnnouncedRun {
    int code = 0;
    std::string output;
    std::vector<AnnouncedChange> changes;
};

// Lets the announced `change` of `child` go on and SIGKILLs the child while it makes it: a copy
// or a record once its temporary file is made in the target's folder (while it is filled,
// flushed or renamed, or just after), a removal or a move as it goes on.
void kill_during(const Child& child, const AnnouncedChange& change) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A folder still to be made cannot be watched: the change then ends as it goes on.
    const bool made_in_a_folder = change.kind == "copy" || change.kind == "write";
    const bool watching =
        made_in_a_folder && inotify_add_watch(watch, change.path.parent_path().c_str(), IN_CREATE) >= 0;
    EXPECT_EQ(write(child.in, "g", 1), 1);
    if (watching) {
        pollfd made{watch, POLLIN, 0};
        EXPECT_EQ(poll(&made, 1, 20'000), 1) << "no temporary file made for " << change.path;
    }
    kill(child.pid, SIGKILL);
    close(watch);
}

// The import of `manifest` on `root`, every change announced and let go on; with `kill_at` > 0
// the program is SIGKILLed during its kill_at-th change (`kill_during`), or, `at_rename`, ended
// by the system as that change renames its filled temporary file into place.
AnnouncedRun announced_import(const fs::path& root, const fs::path& manifest, std::size_t kill_at,
                              bool at_rename = false) {
    Child child = spawn_program({"import", root.string(), manifest.string(), "0", "announce"});
    AnnouncedRun run;
    run.output = read_lines(child, [&](const std::string& line) {
        if (line.starts_with("change\t")) {
            const std::size_t tab = line.find('\t', 7);
            run.changes.push_back(AnnouncedChange{line.substr(7, tab - 7), fs::path(line.substr(tab + 1))});
            if (run.changes.size() == kill_at) {
                if (at_rename) {
                    EXPECT_EQ(write(child.in, "r", 1), 1);
                } else {
                    kill_during(child, run.changes.back());
                }
                return false;
            }
            return write(child.in, "g", 1) == 1;
        }
        // The run is over; the program ends once its input closes.
        return !line.starts_with("changes ") && !line.starts_with("error ");
    });
    run.code = wait_child(child);
    return run;
}

// What an import's change does, named by the place it changes; `before` is the root as the
// import found it.
std::string kind_of(const AnnouncedChange& change, const fs::path& root, const fs::path& before) {
    const fs::path relative = change.path.lexically_relative(root);
    const std::string name = change.path.filename().string();
    const auto below = [&](const fs::path& folder) {
        const fs::path inside = change.path.lexically_relative(folder);
        return !inside.empty() && *inside.begin() != "..";
    };
    if (name == "pending-pack.json") return change.kind == "write" ? "the transaction recorded" : "the transaction ended";
    if (name == "pack.json" && change.kind == "write") return "the receipt written";
    if (change.kind == "copy" && below(pack_cache_dir(root))) return "a copy into the pack cache";
    if (change.kind == "copy" && below(profile_dir(root) / "backups")) return "a copy saved aside";
    if (change.kind == "copy" && below(game_dir(root))) {
        return fs::exists(before / relative) ? "a game file replaced" : "a game file created";
    }
    if (change.kind == "remove" && below(game_dir(root))) return "an obsolete game file removed";
    return change.kind + " " + relative.parent_path().generic_string();
}

TEST(PackRoadCrash, KilledWhileMakingEachKindOfChangeOfAnImport) {
    // About twenty killed runs and their recoveries: under two minutes on a busy two-core machine.
    const veltra::test::Budget budget(std::chrono::minutes(3));
    // A pack as large as its kinds of change need: each kind is met often enough to be killed
    // at its first, a middle and its last change.
    constexpr int kFiles = 60;
    const auto scratch = memory_temp_dir();
    const test::TempDir& dir = *scratch;
    const fs::path v1_manifest = write_local_pack(dir / "v1", kFiles, 1);
    const fs::path v2_manifest = write_local_pack(dir / "v2", kFiles, 2);
    auto import = [&](const fs::path& root, const fs::path& manifest) {
        return run_program({"import", root.string(), manifest.string(), "0"});
    };
    const fs::path template_root = dir / "template";
    pack_road::record_pack_client(template_root);
    const ChildRun first = import(template_root, v1_manifest);
    ASSERT_EQ(first.code, 0) << first.output;
    const Receipt v1 = receipt_of(template_root);
    const std::map<std::string, std::string> player = {{"config/c7.toml", "edited by the player"},
                                                       {"mods/m1.jar", "changed by the player"}};
    for (const auto& [path, bytes] : player) test::write_file(game_dir(template_root) / path, bytes);

    const fs::path reference = dir / "reference";
    copy_tree(template_root, reference);
    const AnnouncedRun whole = announced_import(reference, v2_manifest, 0);
    ASSERT_EQ(whole.code, 0) << whole.output;
    const Receipt v2 = receipt_of(reference);
    const auto expected = snapshot(reference);

    // The first, a middle and the last change of each kind, once the transaction is staged (the
    // player's edits fail the installed pack's check only while nothing is staged).
    ASSERT_FALSE(whole.changes.empty());
    ASSERT_EQ(whole.changes.front().path, pending_pack_path(reference));
    std::map<std::string, std::vector<std::size_t>> by_kind;
    for (std::size_t i = 1; i < whole.changes.size(); ++i) {
        by_kind[kind_of(whole.changes[i], reference, template_root)].push_back(i + 1);
    }
    // The middle copy or record of each kind is ended at its rename, so that it surely leaves
    // its temporary file; the other kills fall wherever the change has got to.
    std::set<std::size_t> kills;
    std::set<std::size_t> at_rename;
    for (const auto& [kind, at] : by_kind) {
        kills.insert({at.front(), at[at.size() / 2], at.back()});
        const std::string& made = whole.changes[at[at.size() / 2] - 1].kind;
        if (made == "copy" || made == "write") at_rename.insert(at[at.size() / 2]);
    }
    for (const char* kind : {"the transaction recorded", "a copy into the pack cache", "a copy saved aside",
                             "a game file replaced", "a game file created", "an obsolete game file removed",
                             "the receipt written", "the transaction ended"}) {
        EXPECT_TRUE(by_kind.contains(kind)) << kind << "\n" << whole.output;
    }
    EXPECT_EQ(by_kind.size(), 8u) << whole.output;

    EXPECT_FALSE(at_rename.empty());
    for (const std::size_t k : kills) {
        const bool renaming = at_rename.contains(k);
        const std::string where = std::string(renaming ? "ended at the rename of change " : "killed at change ") +
                                  std::to_string(k) + " (" + kind_of(whole.changes[k - 1], reference, template_root) +
                                  ")";
        const fs::path root = dir / ("k" + std::to_string(k));
        copy_tree(template_root, root);
        const AnnouncedRun killed = announced_import(root, v2_manifest, k, renaming);
        EXPECT_EQ(killed.code, renaming ? -SIGSYS : -SIGKILL) << where << ": " << killed.output;
        expect_one_receipt(root, v1, v2, where);
        expect_player_bytes_kept(root, player, where);
        int left_temporaries = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            left_temporaries += is_writer_temporary(entry.path().filename().string()) ? 1 : 0;
        }
        // A kill inside a copy or a record, not only between changes: its temporary file stays.
        if (renaming) {
            EXPECT_EQ(left_temporaries, 1) << where;
        }
        const ChildRun resumed = import(root, v2_manifest);
        ASSERT_EQ(resumed.code, 0) << where << ": " << resumed.output;
        EXPECT_EQ(snapshot(root), expected) << where;
        // The writers' temporary files the kill left are gone with the resumed run.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            EXPECT_FALSE(is_writer_temporary(entry.path().filename().string())) << where << ": " << entry.path();
        }
        fs::remove_all(root);
    }
}

TEST(PackRoadCrash, AnotherProcessHoldingTheGameFolderIsBusy) {
    auto world = pack_road::make_modpack_world();
    ASSERT_TRUE(world.world->ok());
    test::TempDir dir;
    const auto hook = test::make_curl_hook(*world.world);
    auto files = build_download_client(dir.path(), hook);
    ASSERT_TRUE(files);
    pack_road::record_pack_client(dir.path());
    ASSERT_TRUE(check_pack_distribution({}, *files, pack_road::modpack_source(*world.modpack), CancelSignal(), true,
                                        true, hook));
    ASSERT_TRUE(begin_pack_reapply(dir.path()));

    Child holder = spawn_program({"hold", dir.path().string()});
    std::string line;
    read_lines(holder, [&](const std::string& l) {
        line = l;
        return false;
    });
    ASSERT_EQ(line, "held");
    auto synced = sync_pack_files({}, *files, CancelSignal(), hook);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().kind, GameErrorKind::Busy);
    auto checked = check_pack_distribution({}, *files, pack_road::modpack_source(*world.modpack), CancelSignal(), false,
                                           true, hook);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, GameErrorKind::Busy);
    EXPECT_EQ(wait_child(holder), 0);
    EXPECT_TRUE(sync_pack_files({}, *files, CancelSignal(), hook));
}

}  // namespace pack_crash_test
}  // namespace veltra::game
