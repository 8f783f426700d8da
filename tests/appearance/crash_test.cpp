// Crash safety of installs, replacements and removals: the test binary wraps the C library's
// file-changing calls (rename, renameat2, link, unlink, unlinkat, remove) so that a child
// process (the test binary started again) ends with _exit right after the k-th change, for
// every k; a second test SIGKILLs a child that runs the operations in a loop. After each end,
// every file is old or new on its own and every backup holds the old bytes. The renameat2,
// unlinkat and unlink wrappers also show each rename and removal to the watch of file_calls.h.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "appearance/actions.h"
#include "testing/file_calls.h"
#include "game/folder_names.h"
#include "raw_zip.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {
// Zero switches the countdown off. Only the child role sets it, so in the parent no wrapper ends
// the process.
std::atomic<int> changes_left{0};
// fetch_sub returns the value before the decrement: starting from 2, the first change sees 2 and
// goes on, the second sees 1 and ends the process. _exit skips destructors and buffered output, so
// no cleanup code runs after the cut. Failed calls count too, since the wrappers call this
// whatever the result.
void after_change() {
    if (changes_left.load() > 0 && changes_left.fetch_sub(1) == 1) _exit(42);
}
template <class F>
F real(const char* name) {
    // RTLD_NEXT finds the next definition after this binary's own, the C library's; calling the
    // name directly would land in the wrapper again. F must match the real signature, as the cast
    // is unchecked.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int rename(const char* from, const char* to) {
    // The real call comes first, so a process ended by after_change() leaves this rename done. The
    // other wrappers keep the same order.
    const int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    after_change();
    return result;
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    // Reported before the call, while the old name is still in place, and again below only on
    // success. A child ended by after_change() does not reach the second report.
    veltra::test::report_file_call(
        {veltra::test::FileCall::Kind::RenameBefore, from, to, from_dir, to_dir});
    const int result = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
    after_change();
    if (result == 0) {
        veltra::test::report_file_call(
            {veltra::test::FileCall::Kind::RenameAfter, from, to, from_dir, to_dir});
    }
    return result;
}
int link(const char* from, const char* to) {
    const int result = real<int (*)(const char*, const char*)>("link")(from, to);
    after_change();
    return result;
}
int unlink(const char* path) {
    veltra::test::report_file_call({veltra::test::FileCall::Kind::Remove, path, ""});
    const int result = real<int (*)(const char*)>("unlink")(path);
    after_change();
    return result;
}
int unlinkat(int dir, const char* path, int flags) {
    veltra::test::report_file_call({veltra::test::FileCall::Kind::Remove, path, "", dir});
    const int result = real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
    after_change();
    return result;
}
int remove(const char* path) {
    const int result = real<int (*)(const char*)>("remove")(path);
    after_change();
    return result;
}
}

namespace veltra::appearance {
namespace {

namespace fs = std::filesystem;
using addon_archive::AddonKind;

// The texture text tells an old pack from a new one. The same text must give the same bytes,
// because the backup check rebuilds the old pack and compares.
std::string resource_pack_zip(const std::string& texture) {
    return testing::build_raw_zip({{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":34,"description":"x"}})"},
                                   {.name = "assets/minecraft/textures/a.png", .data = texture}});
}

/// Every state a file may be in: its bytes, or "" for absent.
std::string state_of(const fs::path& path) { return fs::exists(path) ? test::read_file(path) + "#" : ""; }

// seed prepares a fresh root and puts a pack to be added into outside. The actions that need a
// source path leave it empty, as the folders differ per run; the child fills it in.
struct Scenario {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> seed;
    AppearanceAction action;
    std::vector<std::string> files;  // relative to the game folder
};

// Parent and child each build this list and share only an index, so the order matters:
// KilledMidRun relies on "replace" being at 1. C.zip starts out absent for "install" and with old
// bytes for the other two.
std::vector<Scenario> scenarios() {
    const auto options = std::string("lang:ru\r\nresourcePacks:[\"file/other.zip\"]\r\n");
    return {
        {"install",
         [=](const fs::path& root, const fs::path& outside) {
             test::write_file(outside / "C.zip", resource_pack_zip("new"));
             test::write_file(game::game_dir(root) / "options.txt", options);
             test::write_file(game::profile_dir(root) / "appearance.json", R"({"resource":{"c-pack":true}})");
         },
         InstallCatalogItem{"c-pack", "", false},
         {"resourcepacks/C.zip", "options.txt", "../appearance.json"}},
        {"replace",
         [=](const fs::path& root, const fs::path& outside) {
             test::write_file(outside / "C.zip", resource_pack_zip("new"));
             test::write_file(game::game_dir(root) / "resourcepacks/C.zip", resource_pack_zip("old"));
             test::write_file(game::game_dir(root) / "options.txt", options);
         },
         ImportLocalFile{"", true, AddonKind::Resource},
         {"resourcepacks/C.zip", "options.txt"}},
        {"remove",
         [=](const fs::path& root, const fs::path&) {
             test::write_file(game::game_dir(root) / "resourcepacks/C.zip", resource_pack_zip("old"));
             test::write_file(game::game_dir(root) / "options.txt", "resourcePacks:[\"file/C.zip\"]\n");
         },
         ApplySelection{{"c-pack"}, AddonKind::Resource, 3},
         {"resourcepacks/C.zip", "options.txt"}},
    };
}

// Runs scenario <index> on <root> with its pack in <outside>; with <k> > 0 the process ends after
// the k-th change. Says "running" just before the action. Exit code: 42 ended at k, 0 done.
const test::ChildRole scenario_runner("addon-scenario", [](const std::vector<std::string>& args) {
    const Scenario scenario = scenarios().at(static_cast<std::size_t>(test::role_number(args.at(0))));
    const fs::path root = args.at(1);
    const fs::path outside = args.at(2);
    const int k = static_cast<int>(test::role_number(args.at(3)));
    // A new process has no catalog loaded, so the item is put in by hand. Its filename ties c-pack
    // to the C.zip of the seeds.
    CatalogItem item;
    item.id = "c-pack";
    item.title = "C";
    item.filename = "C.zip";
    replace_loaded_catalog({item});
    AppearanceAction action = scenario.action;
    if (auto* install = std::get_if<InstallCatalogItem>(&action)) install->path = outside / "C.zip";
    if (auto* import = std::get_if<ImportLocalFile>(&action)) import->path = outside / "C.zip";
    std::printf("running\n");
    // Output that does not go to a terminal is buffered; unflushed, the line could reach the
    // parent only at exit, and _exit would lose it.
    std::fflush(stdout);
    // Set last, so that k counts changes made by the action and none from the preparation above.
    changes_left = k;
    const ActionOutcome outcome = run_appearance_action(root, action);
    if (const auto* error = std::get_if<game::GameError>(&outcome); error != nullptr && k == 0) {
        std::fprintf(stderr, "%s: %s\n", scenario.name, error->message.c_str());
    }
    return std::holds_alternative<Done>(outcome) ? 0 : 1;
});

std::vector<std::string> runner_arguments(std::size_t index, const fs::path& root, const fs::path& outside, int k) {
    return {std::to_string(index), root, outside, std::to_string(k)};
}

/// Runs scenario `index` in a child; `k` > 0 ends it after the k-th change. The child's exit
/// code: 42 ended at k, 0 completed.
int run_child(std::size_t index, const fs::path& root, const fs::path& outside, int k) {
    test::TestChild child("addon-scenario", runner_arguments(index, root, outside, k));
    const auto status = child.wait();
    // A signal or a missing status becomes -1, neither 42 nor 0, which ends the sweep with a
    // failure.
    return status && !status->signalled ? status->code : -1;
}

// before and after run parallel to scenario.files. Each file is judged alone: a new pack beside
// old options passes, because the cut may fall between two changes, but a half-written file
// matches neither state.
void expect_old_or_new(const Scenario& scenario, const fs::path& root, const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::string& where) {
    for (std::size_t i = 0; i < scenario.files.size(); ++i) {
        const std::string now = state_of(game::game_dir(root) / scenario.files[i]);
        EXPECT_TRUE(now == before[i] || now == after[i]) << where << ": " << scenario.files[i];
    }
    const fs::path backups = game::profile_dir(root) / "appearance-backups";
    if (!fs::exists(backups)) return;
    for (const auto& entry : fs::recursive_directory_iterator(backups)) {
        // Names starting with a dot are left out. Any other file must hold the complete old pack,
        // so a partly written backup under a normal name fails.
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
            EXPECT_EQ(test::read_file(entry.path()), resource_pack_zip("old")) << where << ": backup " << entry.path();
        }
    }
}

TEST(AddonCrashSafety, EndedAfterEveryFileChange) {
    const std::vector<Scenario> all = scenarios();
    for (std::size_t index = 0; index < all.size(); ++index) {
        const Scenario& scenario = all[index];
        // The states before and after a complete run.
        test::TempDir reference_root;
        test::TempDir reference_outside;
        scenario.seed(reference_root.path(), reference_outside.path());
        std::vector<std::string> before;
        for (const auto& file : scenario.files) before.push_back(state_of(game::game_dir(reference_root.path()) / file));
        // With k = 0 the action runs to its end, and the files it leaves define the new state.
        // ASSERT, because without a complete run there is nothing to compare with.
        ASSERT_EQ(run_child(index, reference_root.path(), reference_outside.path(), 0), 0) << scenario.name;
        std::vector<std::string> after;
        for (const auto& file : scenario.files) after.push_back(state_of(game::game_dir(reference_root.path()) / file));

        int k = 1;
        // The end is found by running: an action with 5 changes exits with 42 for k = 1 to 5 and
        // completes with 0 at k = 6. Each round needs new folders, because an ended child leaves a
        // partial state behind.
        for (;; ++k) {
            test::TempDir root;
            test::TempDir outside;
            scenario.seed(root.path(), outside.path());
            const int code = run_child(index, root.path(), outside.path(), k);
            expect_old_or_new(scenario, root.path(), before, after, std::string(scenario.name) + " k=" + std::to_string(k));
            if (code != 42) {
                EXPECT_EQ(code, 0) << scenario.name;
                break;
            }
        }
        // k ends one above the number of changes, so this demands at least two. Wrappers that were
        // never reached would leave it at 1.
        EXPECT_GT(k, 2) << scenario.name;
    }
}

TEST(AddonCrashSafety, KilledMidRun) {
    const std::vector<Scenario> all = scenarios();
    // Selects "replace", where C.zip exists both before and after with different bytes.
    const std::size_t index = 1;
    const Scenario& scenario = all[index];
    test::TempDir reference_root;
    test::TempDir reference_outside;
    scenario.seed(reference_root.path(), reference_outside.path());
    std::vector<std::string> before;
    for (const auto& file : scenario.files) before.push_back(state_of(game::game_dir(reference_root.path()) / file));
    ASSERT_EQ(run_child(index, reference_root.path(), reference_outside.path(), 0), 0);
    std::vector<std::string> after;
    for (const auto& file : scenario.files) after.push_back(state_of(game::game_dir(reference_root.path()) / file));

    // The delays aim the kill at different points of the run. Where it lands varies by machine; a
    // child that finishes first still passes, because the new state is allowed.
    for (int delay_us : {200, 1000, 3000, 8000}) {
        test::TempDir root;
        test::TempDir outside;
        scenario.seed(root.path(), outside.path());
        test::TestChild child("addon-scenario", runner_arguments(index, root.path(), outside.path(), 0));
        // Waiting for this line keeps process start-up out of the delay.
        ASSERT_EQ(child.read_line(), "running") << child.output();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        child.kill();
        expect_old_or_new(scenario, root.path(), before, after, "killed after " + std::to_string(delay_us) + " us");
    }
}

}  // namespace
}  // namespace veltra::appearance
