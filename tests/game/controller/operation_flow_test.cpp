// The operation flows against the local world with the real steps: a fresh folder at start,
// an install into a chosen folder (stopped, then resumed), the file check before and after a
// damaged file, the repair, the clean-up, the folder operations, Apply and the Java search,
// a folder held by another process, and the client update check that never answers; with an
// installed client, the background pack check, the install, repair and update checks without
// the modpack server, a staged pack version that can no longer finish, and Play through the
// real launch.

#include "game/controller/operation_flow.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "auth/account_service.h"
#include "auth/form_rules.h"
#include "auth/records.h"
#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "devserver/game_server.h"
#include "devserver/services/account_api.h"
#include "devserver/services/modpack.h"
#include "devserver/zip_builder.h"
#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/folder.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/profile.h"
#include "game/install/install.h"
#include "game/java/java_probe.h"
#include "game/launch/game_process.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"
#include "game/folder_names.h"
#include "client_world.h"
#include "diagnostics_folder_of.h"
#include "pack_records_of.h"
#include "pack_road_world.h"
#include "support/digest.h"
#include "testing/budget.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/game_lock.h"
#include "testing/isolation.h"
#include "testing/poll.h"
#include "testing/seccomp.h"
#include "testing/sleeps.h"
#include "held_root.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::game {
namespace flow_test {

namespace fs = std::filesystem;

// The host names serve as keys when a test sets a fault on one address of the local world.
constexpr const char* kAssetHost = "resources.download.minecraft.net";
constexpr const char* kMavenHost = "maven.neoforged.net";

// Fewer asset objects mean fewer downloads in each install. One object is enough for the test that
// slows an asset down to stop in the middle of it.
veltra::test::WorldOptions small_world() {
    veltra::test::WorldOptions options;
    options.game_asset_objects = 40;
    return options;
}

/// A stand-in java at home/bin/java that answers the probe as Java 21.0.5 on x86-64.
fs::path write_java_21(const fs::path& home) {
    // The path follows the layout of a Java home, so the home folder can be given as JAVA_HOME and
    // the program is found below it.
    const fs::path java = home / "bin" / "java";
    fs::create_directories(java.parent_path());
    // The stream is a temporary and closes at the end of the statement. Linux refuses to execute a
    // file that is still open for writing, so a named stream left open would make the probe fail.
    std::ofstream(java, std::ios::binary)
        << "#!/bin/sh\nprintf '%s' 'Property settings:\n    " << kJavaVersionProperty
        << " = 21\n    java.version = 21.0.5\n    os.arch = amd64\n    os.name = Linux\n' >&2\n";
    fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Links in the temporary path are resolved here, because the tests compare this path with the
    // text the search saves.
    return fs::canonical(java);
}

// Returns the fields of each event of one stage, in the order they were written. A missing log
// gives an empty list, so an expectation of "no such event" also holds when nothing was logged at
// all. A line that is not JSON throws and fails the test.
std::vector<nlohmann::json> logged(const fs::path& root, const std::string& stage) {
    std::vector<nlohmann::json> out;
    std::ifstream in(diagnostics_folder_of(root) / std::string(kDiagnosticsFileName));
    for (std::string line; std::getline(in, line);) {
        auto event = nlohmann::json::parse(line);
        if (event["stage"] == stage) out.push_back(event["fields"]);
    }
    return out;
}

std::size_t count_named(const fs::path& folder, std::string_view suffix) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().ends_with(suffix)) ++count;
    }
    return count;
}

// Runs operations directly, without a controller, against a local world and a temporary folder.
// The folder, the root and the services stay the same through a test, so each run finds what the
// one before it left on disk.
class OperationFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running against a world that did not
        // start.
        ASSERT_TRUE(world.ok());
        // The saved game location goes into the temporary home, away from that of whoever runs the
        // tests. The variable is removed next so that a value from their shell does not reach the
        // operations.
        veltra::test::use_data_folders(dir / "home");
        ::unsetenv("VELTRA_GAME_ROOT");
        // Downloads go through this hook to the local world, so the tests need no network.
        services.hook = veltra::test::make_curl_hook(world);
        // Operations that choose another folder replace game_root, while root keeps the starting
        // folder. Comparing the two shows whether a switch took place.
        game_root = root;
    }

    // Runs one operation to its end on the calling thread. The default signal is a fresh one
    // nobody else holds, so such a run cannot be cancelled from outside.
    GameResult<OperationOutcome> run(GameOperation operation, const CancelSignal& cancel = {}) {
        // State 3 and this status stand for what the window showed before. An operation that
        // leaves the window alone must hand exactly these two back, which several tests below
        // check.
        const OperationRequest request{std::move(operation), 3, "Прежний статус"};
        OperationContext context{request, game_root, cancel,
                                 [this](const ProgressUpdate& update) {
                                     // Progress may be reported while another thread reads the
                                     // list, so both sides take the lock.
                                     std::lock_guard lock(reports_mutex);
                                     reports.push_back(update);
                                 },
                                 pool};
        auto result = run_game_operation(context, services);
        // Copied out because the context ends with this call; tests read it to learn whether the
        // operation had already switched folders when it failed.
        folder_changed = context.folder_changed;
        return result;
    }
    GameResult<OperationOutcome> run(OperationKind kind) { return run(GameOperation::of(kind)); }

    veltra::test::World world{small_world()};
    veltra::test::TempDir dir;
    // Built from dir, which must therefore be declared first. The folder itself is not created
    // here: a test that needs it to exist makes it.
    fs::path root = dir / "game";
    GameRoot game_root;
    OperationServices services;
    // Declared after the world and the services, so it is destroyed before them and its threads
    // are joined while the server they may still be talking to exists.
    TaskPool pool;
    bool folder_changed = false;
    std::mutex reports_mutex;
    std::vector<ProgressUpdate> reports;
};

TEST_F(OperationFlowTest, BootOnAnEmptyFolderReportsNoClient) {
    const auto booted = run(OperationKind::Boot);
    // Checked with ASSERT before the result is opened, since a failed operation has only an error
    // to read; the message says why it failed.
    ASSERT_TRUE(booted) << booted.error().message;
    EXPECT_EQ(booted->status_text, "Клиент не установлен");
    EXPECT_EQ(booted->client_state, client_state::kNotInstalled);
    EXPECT_TRUE(booted->refreshed);
    EXPECT_EQ(booted->game_folder_text, root.string());
    // The Java search ran under the lock; no file check without a client.
    EXPECT_EQ(logged(root, "java.selected").size() + logged(root, "java.unavailable").size(), 1u);
    // With no installation there are no files to check, so even the start of a check would be
    // wrong here.
    EXPECT_TRUE(logged(root, "launch.files.check").empty());

    // Another launcher holding the folder stops Boot before the search.
    veltra::test::GameLockHolder other(root);
    // Without the lock really held, the failure expected next would prove nothing.
    ASSERT_TRUE(other.held());
    const auto busy = run(OperationKind::Boot);
    ASSERT_FALSE(busy);
    // The whole error is compared, so the text the player reads is pinned here; later tests of a
    // held folder compare only its kind.
    EXPECT_EQ(busy.error(),
              game_error(GameErrorKind::Busy, "Игровые файлы заняты Minecraft или другим экземпляром лаунчера."));
}

TEST_F(OperationFlowTest, BackgroundCheckAndUpdatesOnAFolderWithoutClient) {
    // A background check on an empty folder succeeds: having no client is an answer, not an error.
    const auto polled = run(OperationKind::PackPoll);
    ASSERT_TRUE(polled) << polled.error().message;
    EXPECT_EQ(polled->status_text, "Клиент не установлен");
    EXPECT_EQ(polled->client_state, client_state::kNotInstalled);
    // The pack notice is the whole message of a check, so both fields carry the same text.
    EXPECT_EQ(polled->pack_notice, polled->notice);
    EXPECT_TRUE(logged(root, "java.check").empty());  // no Java search outside Boot

    // Updates only looks. The status and state 3 of the request come back unchanged and refreshed
    // stays false, so the window keeps what it showed.
    const auto updates = run(OperationKind::Updates);
    ASSERT_TRUE(updates) << updates.error().message;
    EXPECT_EQ(updates->status_text, "Прежний статус");
    EXPECT_EQ(updates->client_state, 3);
    EXPECT_FALSE(updates->refreshed);
    EXPECT_EQ(updates->pack_notice, updates->notice);

    // Update looks at the folder again: the state 3 it was given is replaced by kNotInstalled and
    // refreshed is set, unlike with Updates just above.
    const auto update = run(OperationKind::Update);
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update->client_state, client_state::kNotInstalled);
    EXPECT_TRUE(update->refreshed);
}

TEST_F(OperationFlowTest, InstallIntoStoppedResumedVerifiedRepairedAndCleaned) {
    // Published before the first install, which downloads this build; the steps that follow build
    // on one folder, so their order matters.
    testing::publish_pinned_neoforge(world);
    // The path is refused before anything is switched: folder_changed stays false and the root is
    // still the starting one.
    const auto relative = run(GameOperation::install_into("relative/game"));
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента."));
    EXPECT_FALSE(folder_changed);
    EXPECT_EQ(*game_root, root);

    // Stopped while an asset object trickles in: the chosen folder is already the root.
    const fs::path chosen = dir / "chosen";
    // Any object will do, as the install fetches them all. Its hash gives both the address to slow
    // down and the name of the partial file to watch for.
    const std::string hash = testing::some_asset_hash(world);
    // Objects are served under the first two digits of their hash: a hash beginning with "ab" is
    // at "/ab/ab…". Slowing this one download leaves time to stop the install in the middle of it.
    world.server().set_fault(kAssetHost, "/" + hash.substr(0, 2) + "/" + hash, devserver::Fault::slow(64));
    // A download in progress is written to a hidden file with ".part" at its end, next to where
    // the finished object goes. Its presence proves that the transfer has begun.
    const fs::path part = shared_assets_dir(chosen) / "objects" / hash.substr(0, 2) / ("." + hash + ".part");
    CancelSignal cancel;
    // Watches the disk and cancels as soon as the partial file appears, so the stop comes during
    // the transfer whatever the speed of the machine. The stop token is the way out when the file
    // does not appear.
    std::jthread canceller([&](std::stop_token stop) {
        while (!stop.stop_requested() && !fs::exists(part)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancel.request_cancel();
    });
    const auto stopped = run(GameOperation::install_into(chosen), cancel);
    // Asked for before the join: an install that failed before its first partial file would
    // otherwise leave the thread polling and the join waiting for good.
    canceller.request_stop();
    canceller.join();
    ASSERT_FALSE(stopped);
    // The stop is reported as a cancel, yet the choice of the folder stands: the root in memory
    // and the location saved on disk both name the new folder, so the next operation resumes
    // there.
    EXPECT_EQ(stopped.error(), cancelled_error());
    EXPECT_TRUE(folder_changed);
    EXPECT_EQ(*game_root, chosen);
    EXPECT_EQ(load_game_location().value_or(fs::path()), chosen);
    // The partial file stays, since resuming depends on it.
    EXPECT_TRUE(fs::exists(part));

    // The paused client is installed again, reusing what arrived, with the published pack.
    world.server().clear_faults();
    // No folder is named this time. The operation works on the current root, which the stopped run
    // has already set to the chosen folder.
    const auto installed = run(OperationKind::Install);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(installed->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");
    EXPECT_EQ(installed->client_state, client_state::kReady);
    EXPECT_EQ(installed->game_folder_text, chosen.string());
    EXPECT_EQ(installed->pack_notice, installed->notice);
    // Asserted by presence only: which Java the install settles on is not part of this
    // expectation.
    ASSERT_TRUE(installed->java_text);

    const auto verified = run(OperationKind::Verify);
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_EQ(verified->notice, "Все управляемые игровые файлы прошли проверку.");
    // Verify speaks of the managed files, not of a pack version, so it leaves the pack notice
    // unset.
    EXPECT_FALSE(verified->pack_notice);
    EXPECT_EQ(verified->client_state, client_state::kReady);

    // A damaged library fails the check; the repair puts it back.
    auto profile = read_game_profile(chosen);
    // Both parts are needed before the file list may be opened: the profile must be readable and
    // must name an installation.
    ASSERT_TRUE(profile && profile->installation);
    const auto& library = profile->installation->files.front();
    // Overwrites the first managed library in the installation folder. The temporary stream closes
    // at once, so the check reads the short text, whose digest cannot match the recorded one.
    std::ofstream(profile_dir(chosen) / profile->installation->directory / library.path,
                  std::ios::binary | std::ios::trunc)
        << "damaged";
    const auto damaged = run(OperationKind::Verify);
    ASSERT_FALSE(damaged);
    // The error names the file by its path within the installation. The reference still points
    // into the profile read before the damage, so it stays valid through the repair below.
    EXPECT_EQ(damaged.error(), game_error(GameErrorKind::Integrity, "Требуется восстановление файла: " + library.path));
    const auto repaired = run(OperationKind::Repair);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->notice, "Клиент восстановлен. Миры и личные файлы сохранены.");
    EXPECT_EQ(repaired->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");
    // Repair's own notice is not taken as proof; a separate full check has to pass.
    ASSERT_TRUE(run(OperationKind::Verify));

    // The clean-up keeps the window's state and names the freed size.
    fs::create_directories(cache_dir(chosen));
    // 1,572,864 bytes are 1.5 times 1,048,576, which is the "1.5 МБ" expected in the notice. The
    // ".part" ending marks the file as an unfinished download.
    std::ofstream(cache_dir(chosen) / "left.jar.part", std::ios::binary) << std::string(1'572'864, 'x');
    const auto cleaned = run(OperationKind::Clean);
    ASSERT_TRUE(cleaned) << cleaned.error().message;
    EXPECT_EQ(cleaned->notice, "Удалены незавершённые загрузки: 1.5 МБ. Следующая загрузка начнётся заново.");
    // Clean changes nothing the window shows: the request's status and state 3 come back, and an
    // empty folder text means there is none to replace.
    EXPECT_EQ(cleaned->status_text, "Прежний статус");
    EXPECT_EQ(cleaned->client_state, 3);
    EXPECT_FALSE(cleaned->refreshed);
    EXPECT_TRUE(cleaned->game_folder_text.empty());

    // Boot of the installed client checks its files and reports it ready.
    const auto booted = run(OperationKind::Boot);
    ASSERT_TRUE(booted) << booted.error().message;
    EXPECT_EQ(booted->client_state, client_state::kReady);
    // A log entry of this stage is enough; how often the defaults were looked at is left open.
    EXPECT_FALSE(logged(chosen, "client_defaults.checked").empty());

    // The game or another launcher holding the folder.
    veltra::test::GameLockHolder other(chosen);
    ASSERT_TRUE(other.held());
    // Three quite different operations must all be turned away while the lock is held. The holder
    // lives until the end of the test, so no step that needs the folder may follow this loop.
    for (const OperationKind kind : {OperationKind::Clean, OperationKind::FindJava, OperationKind::Verify}) {
        const auto busy = run(kind);
        ASSERT_FALSE(busy) << operation_name(kind);
        EXPECT_EQ(busy.error().kind, GameErrorKind::Busy) << operation_name(kind);
    }
}

TEST_F(OperationFlowTest, BootWaitsForAGameOfAnEarlierRun) {
    fs::create_directories(root);
    const auto start_game = [&] {
        const pid_t game = veltra::test::fork_tied_child();
        // The child must not return into the test. It only sleeps in pause(), and _exit leaves
        // without running exit handlers or flushing output buffers copied from the parent.
        if (game == 0) {
            ::pause();
            ::_exit(0);
        }
        // The marker file records the process id, and it is all the launcher has to recognise a
        // game started by an earlier run.
        EXPECT_TRUE(save_running_game(veltra::test::held_root(root), root / kGameMarkerName, game));
        return game;
    };
    // Killed and then reaped, so the process id is really gone and no zombie is left to be taken
    // for a running game.
    const auto end_game = [](pid_t game) {
        ::kill(game, SIGKILL);
        ::waitpid(game, nullptr, 0);
    };
    // The game ends once the wait has begun: the wait is over within one interval.
    const pid_t game = start_game();
    // The callback itself ends the game, which fixes the order without any sleep: the wait reports
    // first, the game dies after that, and the wait must then notice it.
    const auto waited = wait_for_running_game(root, CancelSignal(), [&](const ProgressUpdate& update) {
        reports.push_back(update);
        end_game(game);
    }, std::chrono::milliseconds(50));
    EXPECT_TRUE(waited);
    // One report for the whole wait, not one for each 50 ms interval.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], status_update("Minecraft уже работает", "PID " + std::to_string(game)));

    // The launcher shuts down meanwhile: Boot ends as cancelled and the game runs on.
    const pid_t second = start_game();
    // The same short interval for the wait inside Boot, which takes it from the services.
    services.running_game_interval = std::chrono::milliseconds(50);
    CancelSignal shutdown;
    // 300 ms are six intervals of 50 ms, so Boot has normally found the game and is waiting when
    // the shutdown comes.
    std::jthread quitter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shutdown.signal_shutdown();
    });
    const auto booted = run(GameOperation::of(OperationKind::Boot), shutdown);
    quitter.join();
    ASSERT_FALSE(booted);
    EXPECT_EQ(booted.error(), cancelled_error());
    // Signal 0 delivers nothing and only asks whether the process exists. Ending the launcher's
    // wait must not touch the game.
    EXPECT_EQ(::kill(second, 0), 0);
    end_game(second);
}

// Boot's wait for a game of an earlier run in <root>, with every pidfd_open of this process
// answered by the errno <refusal> (the arguments: <refusal> <root>). Exit code 0 when the game was found and waited for, 77 when
// the filter is refused, else the number of the failed check.
const veltra::test::ChildRole boot_wait_refused("boot-wait-with-pidfd-open-refused", [](const std::vector<std::string>& args) {
    // Runs as a role in a process of its own, because a system call filter cannot be taken off
    // again and would stay in force for the tests that follow.
    const auto refusal = static_cast<unsigned>(veltra::test::role_number(args.at(0)));
    const fs::path root = args.at(1);
    // Set before anything is started, so the wait cannot get a process handle even once and has to
    // use its other way of watching the game.
    if (!veltra::test::refuse_system_call(SYS_pidfd_open, refusal)) return 77;
    platform::ChildCommand command;
    // A plain program that far outlives the checks stands for the game; it ends only when the role
    // kills it.
    command.program = "/bin/sleep";
    command.arguments = {"300"};
    command.environment = platform::current_environment();
    auto game = platform::ChildProcess::start(std::move(command));
    // Each failed step has its own exit code, since the number is what the parent process learns
    // of it.
    if (!game || !save_running_game(veltra::test::held_root(root), root / kGameMarkerName, game->pid())) return 1;
    // The game runs: Boot reports it and waits until the stop.
    int reported = 0;
    const CancelSignal stop;
    // The stop is requested from within the first report, so the wait has certainly found the game
    // by then and a return can only come from the stop.
    const auto stopped = wait_for_running_game(root, stop, [&](const ProgressUpdate&) {
        ++reported;
        stop.request_cancel();
    }, std::chrono::milliseconds(50));
    // The result is tested first, because an error can be read only from a failed one. A second
    // report before the stop would also count as a failure.
    if (stopped || stopped.error() != cancelled_error() || reported != 1) return 2;
    // The game ends meanwhile (a zombie, still unreaped): the wait is over.
    reported = 0;
    // The killed child is not reaped here. A zombie still answers signal 0, so a wait that only
    // asked whether the process id exists would go on; this one has to see that the game has
    // ended.
    const auto waited = wait_for_running_game(root, CancelSignal(), [&](const ProgressUpdate&) {
        ++reported;
        game->kill();
    }, std::chrono::milliseconds(50));
    if (!waited || reported != 1) return 3;
    return 0;
});

// Where a kernel or a sandbox refuses pidfd_open, Boot still finds the game of an earlier run
// and waits for its end.
TEST(BootWait, WaitsForTheGameWherePidfdOpenIsRefused) {
    const veltra::test::TempDir root;
    // ENOSYS is the answer of a kernel without the call; EPERM and EACCES are refusals. The role
    // gets the errno as its first argument and the folder as its second.
    veltra::test::expect_role_under_each_refusal("boot-wait-with-pidfd-open-refused",
                                                 {ENOSYS, EPERM, EACCES}, {root.path()});
}

TEST_F(OperationFlowTest, FourLogLinesPerOperation) {
    // Made before the first operation, because the diagnostics are read from exactly this folder
    // at the end. The game folder is left out, which the GameFolder row relies on.
    fs::create_directories(logs_dir(root));
    // The hooks refer to this lock and the list, so both are declared outside the scope in which
    // the controller lives.
    std::mutex mutex;
    std::vector<OperationReport> ended;
    // The real operations run behind a real controller here, so the log holds the lines of both.
    ControllerHooks hooks{[this](OperationContext& context) { return run_game_operation(context, services); },
                          [](const OperationRequest&) { return ProgressReporter(); },
                          [&](OperationReport report) {
                              std::lock_guard lock(mutex);
                              ended.push_back(std::move(report));
                          },
                          [this] { return GameRoot(root); },
                          {}};
    struct Case {
        OperationKind kind;
        bool held;  ///< another process holds the folder
        // Empty for a row that succeeds; this also decides whether three or four lines are
        // expected for it.
        std::optional<GameErrorKind> error;
        std::string_view reason;
        bool open_notice;
    };
    // The failures come from the state of the folder alone: there is no game folder to open, no
    // client to verify, and in the last row the lock is taken. The first and last rows differ only
    // in that lock.
    const Case cases[] = {
        {OperationKind::Clean, false, std::nullopt, "operation_completed", false},
        {OperationKind::GameFolder, false, GameErrorKind::Io, "operation_failed", true},
        {OperationKind::Verify, false, GameErrorKind::Invalid, "operation_failed", true},
        {OperationKind::Clean, true, GameErrorKind::Busy, "operation_failed", true},
    };
    {
        GameController controller(std::move(hooks));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // Taken only for a row marked as held and given back at the end of the round. It has
            // to stay until the operation has ended, which is why the wait below is inside the
            // loop.
            std::optional<veltra::test::GameLockHolder> other;
            if (cases[i].held) other.emplace(root);
            ASSERT_TRUE(controller.send({GameOperation::of(cases[i].kind), 3, "Готово"}));
            // Waits for report number i + 1, for at most 2000 pauses of 10 ms, about 20 seconds.
            // The next row may not start earlier, as the lock of this one would still be in its
            // way.
            for (int waited = 0; waited < 2000; ++waited) {
                {
                    // The lock is released before the pause; held through it, it would keep the
                    // hook from adding the report that is being waited for.
                    std::lock_guard lock(mutex);
                    if (ended.size() > i) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // After the stop no more reports arrive, so the list is read without the lock from here
        // on.
        controller.stop();
    }
    ASSERT_EQ(ended.size(), std::size(cases));
    std::vector<nlohmann::json> lines;
    std::ifstream in(logs_dir(root) / std::string(kDiagnosticsFileName));
    for (std::string line; std::getline(in, line);) {
        auto event = nlohmann::json::parse(line);
        const std::string stage = event["stage"];
        // The steps write events of other stages in between. Only the controller's own lines are
        // kept, so they can be compared one after another.
        if (stage.starts_with("operation.") || stage == "ui.route") lines.push_back(event);
    }
    // One position runs through all rows: three lines for the success and four for each of the
    // three failures, 15 in all.
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name(operation_name(c.kind));
        // The first line is written before the operation runs, so it shows the previous state and
        // the folders whatever the outcome.
        std::vector<nlohmann::json> expected = {
            {{"stage", "operation.received"},
             {"fields",
              {{"operation", name},
               {"previous_state", 3},
               {"game", game_dir(root).string()},
               {"logs", logs_dir(root).string()}}}}};
        // A failure adds a line with the kind and the message before its result line; the message
        // is taken from the report, so the log and the window must agree.
        if (c.error) {
            ASSERT_FALSE(ended[i].result) << name;
            EXPECT_EQ(ended[i].result.error().kind, *c.error) << name;
            expected.push_back({{"stage", "operation.failed"},
                                {"fields",
                                 {{"operation", name},
                                  {"kind", kind_name(*c.error)},
                                  {"message", ended[i].result.error().message}}}});
            expected.push_back({{"stage", "operation.result"},
                                {"fields", {{"operation", name}, {"result", "failed"}, {"kind", kind_name(*c.error)}}}});
        } else {
            // Clean hands the previous state back, so 3 stands here as well as in the first line.
            expected.push_back({{"stage", "operation.result"},
                                {"fields", {{"operation", name}, {"result", "completed"}, {"client_state", 3}}}});
        }
        expected.push_back({{"stage", "ui.route"},
                            {"fields",
                             {{"operation", name},
                              {"open_settings", false},
                              {"open_notice", c.open_notice},
                              {"reason", c.reason}}}});
        for (const auto& line : expected) {
            // Checked with ASSERT because the next line indexes the list; with a line missing the
            // test stops instead of reading past the end.
            ASSERT_LT(next, lines.size()) << name;
            // Stage and fields only: whatever else an event carries is not compared.
            EXPECT_EQ(lines[next]["stage"], line["stage"]) << name;
            EXPECT_EQ(lines[next]["fields"], line["fields"]) << name;
            ++next;
        }
    }
    // Catches lines too many, which the loop above cannot see.
    EXPECT_EQ(next, lines.size());
}

TEST_F(OperationFlowTest, PlayNeverInstalls) {
    // Play is refused at once on a folder without a client. The three expectations that follow
    // make sure that it neither began an installation nor asked for updates first.
    const auto played = run(GameOperation::play(4));
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), game_error(GameErrorKind::Invalid, "Клиент ещё не установлен."));
    EXPECT_FALSE(fs::exists(profile_dir(root) / "installations"));
    EXPECT_TRUE(logged(root, "updates.checked").empty());
    EXPECT_TRUE(logged(root, "updates.unavailable").empty());
}

TEST_F(OperationFlowTest, LogsOfAMissingFolderFailAndAreLogged) {
    // The root exists but its logs folder does not, so opening the folder has to fail.
    fs::create_directories(root);
    const auto opened = run(OperationKind::Logs);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, GameErrorKind::Io);
    const std::string target = logs_dir(root).string();
    // Only the beginning is compared, because the reason after the colon is left open.
    EXPECT_TRUE(opened.error().message.starts_with("Не удалось открыть папку «" + target + "»: "))
        << opened.error().message;
    // The request is logged before the attempt and the failure after it, both with the same
    // target, so the two can be matched in the log.
    const auto requested = logged(root, "shell.open.request");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0], nlohmann::json({{"target", target}, {"operation", "logs"}}));
    const auto failed = logged(root, "shell.open.failed");
    ASSERT_EQ(failed.size(), 1u);
    // The log gets the full message, including the reason that was left open above.
    EXPECT_EQ(failed[0], nlohmann::json({{"target", target}, {"error", opened.error().message}}));
}

TEST_F(OperationFlowTest, ApplyTakesAFolderOnlyWhenItsStepsPass) {
    const fs::path chosen = dir / "applied";
    struct Case {
        const char* name;
        GameOperation operation;
        GameError error;
    };
    // This path lies inside the new folder, where the launcher keeps a Java of its own. Such a
    // Java needs a record on disk, and the folder has none.
    const fs::path managed = chosen / "runtime" / "temurin21-0001" / "bin" / "java";
    // Each row must fail with its exact error and leave the current folder as it was. The third
    // one gets further than the others: its paths are complete and only the Java is refused.
    const Case refused[] = {
        {"empty", GameOperation::apply("", std::nullopt),
         game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента.")},
        {"relative", GameOperation::apply("games/veltra", std::nullopt),
         game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента.")},
        {"managed java without its record", GameOperation::apply(chosen, managed),
         game_error(GameErrorKind::Java, "Повреждены сведения об управляемой Java 21.")},
    };
    for (const auto& c : refused) {
        const auto result = run(c.operation);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_FALSE(folder_changed) << c.name;
        EXPECT_EQ(*game_root, root) << c.name;
    }
    // With no location saved the fallback is an empty path, which differs from the chosen one, so
    // the check holds both for "nothing saved" and for "another folder saved".
    EXPECT_FALSE(load_game_location().value_or(fs::path()) == chosen);
    {
        // Minecraft runs from the new folder: refused before anything is written.
        veltra::test::GameLockHolder game(chosen);
        // The lock ends with this scope; kept any longer, it would make the Apply that follows
        // fail as busy too.
        ASSERT_TRUE(game.held());
        const auto busy = run(GameOperation::apply(chosen, std::nullopt));
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().kind, GameErrorKind::Busy);
        EXPECT_FALSE(folder_changed);
    }

    // The same request as the busy one, now with the lock gone: the switch has to reach the root
    // in memory, the saved location and the folder text of the result.
    const auto applied = run(GameOperation::apply(chosen, std::nullopt));
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_TRUE(folder_changed);
    EXPECT_EQ(*game_root, chosen);
    EXPECT_EQ(load_game_location().value_or(fs::path()), chosen);
    EXPECT_EQ(applied->client_state, client_state::kNotInstalled);
    EXPECT_EQ(applied->game_folder_text, chosen.string());
    // Read from the new folder, not from the old root. The empty path, the relative path and the
    // busy attempt leave no event here.
    const auto events = logged(chosen, "operation.apply");
    ASSERT_EQ(events.size(), 2u);  // the refused managed Java, then this one
    // With no Java chosen by hand the field is still written, as null.
    EXPECT_EQ(events.back(), nlohmann::json({{"manual_java", nullptr}}));
}

TEST_F(OperationFlowTest, FindJavaSavesTheFirstInstalledJava21) {
    // Copied into a string, because the pointer from getenv may not be used after the variable is
    // changed. An unset variable is remembered as such, so it can be removed again.
    const std::optional<std::string> saved_home =
        std::getenv("JAVA_HOME") ? std::optional<std::string>(std::getenv("JAVA_HOME")) : std::nullopt;
    const fs::path java = write_java_21(dir / "jdk");
    ::setenv("JAVA_HOME", (dir / "jdk").c_str(), 1);
    // The result is kept and the environment put back before the first ASSERT, so a failure cannot
    // leave the changed JAVA_HOME to later tests.
    const auto found = run(OperationKind::FindJava);
    if (saved_home) {
        ::setenv("JAVA_HOME", saved_home->c_str(), 1);
    } else {
        ::unsetenv("JAVA_HOME");
    }
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->notice, "Java 21.0.5 x64 выбрана и сохранена автоматически: " + java.string());
    EXPECT_FALSE(found->pack_notice);
    EXPECT_EQ(found->java_text, java.string());
    EXPECT_EQ(found->client_state, client_state::kNotInstalled);
}

TEST_F(OperationFlowTest, AStalledUpdateCheckIsAbandonedAfterItsLimit) {
    // The diagnostics of the policy are read back below, so their folder is made first; no
    // operation runs here that could do it.
    fs::create_directories(logs_dir(root));
    auto files = build_download_client(root, services.hook);
    ASSERT_TRUE(files);
    // The stall lasts 60 seconds and the limit is 5, so a return after about five seconds can only
    // come from the limit.
    world.server().set_fault(kMavenHost, "/releases/net/neoforged/neoforge/maven-metadata.xml",
                             devserver::Fault::stalled(std::chrono::seconds(60)));
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point pool_end;
    {
        // A pool of its own, so that its destruction at the end of this scope can be timed.
        TaskPool check_pool;
        // The empty receipt argument means that no pack is installed; only then is there a check
        // to wait for.
        const auto policy = apply_update_policy(*files, CancelSignal(), std::nullopt, check_pool, std::chrono::seconds(5));
        const auto waited = std::chrono::steady_clock::now() - started;
        // Running into the limit counts as success: the launcher goes on with the client it has.
        EXPECT_TRUE(policy);
        // The lower bound shows that the full limit was waited out, with 100 ms of slack; the
        // upper one leaves a slow machine 1.5 seconds.
        EXPECT_GE(waited, std::chrono::milliseconds(4900));
        EXPECT_LT(waited, std::chrono::milliseconds(6500));
        const auto events = logged(root, "updates.unavailable");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], nlohmann::json({{"policy", "keep_verified_client"}, {"timeout_seconds", 5}}));
        // Taken as the last act of the scope, so the difference measured after it is the time the
        // pool needs to join its thread.
        pool_end = std::chrono::steady_clock::now();
    }
    // The abandoned check's thread ends soon after: the pool joins it at once.
    EXPECT_LT(std::chrono::steady_clock::now() - pool_end, std::chrono::seconds(2));

    // An installed pack pins the versions: no check at all; a stop during the check ends it.
    world.server().reset_counters();
    // Even a receipt with nothing filled in counts as an installed pack. The counters were reset
    // just before, so an empty request log means that this call asked for nothing.
    ASSERT_TRUE(apply_update_policy(*files, CancelSignal(), Receipt{}, pool, std::chrono::seconds(5)));
    EXPECT_EQ(logged(root, "updates.policy"), std::vector<nlohmann::json>{nlohmann::json({{"policy", "pinned_pack_manifest"}})});
    EXPECT_TRUE(world.server().request_log().empty());
    // The stop comes once the check has asked the world; until then nothing wakes the wait.
    CancelSignal stopped;
    // Runs on another thread so that the test can stop it. Its limit of 30 seconds is longer than
    // the ten seconds the test waits for the first request, so the limit does not get in first.
    auto call = veltra::test::start_waiting_call(
        [&] { return apply_update_policy(*files, stopped, std::nullopt, pool, std::chrono::seconds(30)); });
    ASSERT_TRUE(veltra::test::poll_until([&] {
        return world.server().request_count(kMavenHost, "/releases/net/neoforged/neoforge/maven-metadata.xml") > 0;
    }, std::chrono::seconds(10))) << "the check never asked the world";
    // An empty text means no complaint: the call was still waiting before the stop and came back
    // because of it.
    EXPECT_EQ(veltra::test::stop_alone_wakes(call, [&] { stopped.request_cancel(); }), "");
    const auto cancelled = call.result.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), cancelled_error());
    // Still the one event of the first part: a check stopped by the player is not logged as an
    // unavailable server.
    EXPECT_EQ(logged(root, "updates.unavailable").size(), 1u);
}


// The operations of an installed client in the local world with the real pack and launch: the
// background pack check while the pack is current, when a new version is published, in an
// outage and on a missing manifest; and Play with a signed-in account worker through the real
// launch of the stand-in game, up to the running game and back once it ends.

constexpr const char* kPackCheckStatus = "Проверка обновлений модпака";

/// The flows of an installed client with the real pack and launch, each evaluated as the
/// controller does.
class OperationWorldTest : public OperationFlowTest {
protected:
    // The base sets up the world first, as the pack service is looked up in it. The cast gives
    // null when no service of that type has the name, and the ASSERT then stops the test.
    void SetUp() override {
        OperationFlowTest::SetUp();
        modpack = dynamic_cast<devserver::ModpackService*>(world.server().find_service("modpack"));
        ASSERT_NE(modpack, nullptr);
        testing::publish_pinned_neoforge(world);
    }

    /// Runs the request to its end and evaluates it as the controller does.
    OperationReport evaluated(GameOperation operation, std::int32_t previous_state = client_state::kReady) {
        // The request is a local of its own because the context uses it during the run and the
        // evaluation takes it over afterwards.
        OperationRequest request{std::move(operation), previous_state, "Прежний статус"};
        {
            // Emptied for each request, so seen() speaks only of the latest one.
            std::lock_guard lock(reports_mutex);
            reports.clear();
        }
        OperationContext context{request, game_root, CancelSignal(),
                                 [this](const ProgressUpdate& update) {
                                     std::lock_guard lock(reports_mutex);
                                     reports.push_back(update);
                                 },
                                 pool};
        auto result = run_game_operation(context, services);
        // A background check stays in the background while it shows nothing but its own status.
        const auto shown = seen();
        // True for an empty list as well, so a check that reported nothing also counts as quiet. A
        // single other status, such as that of a download, makes it false.
        const bool quiet = std::all_of(shown.begin(), shown.end(), [](const auto& s) { return s == kPackCheckStatus; });
        // Read here because the request is moved away in the call that follows.
        const bool poll = request.operation.kind == OperationKind::PackPoll;
        // Only a pack poll can count as background work; an Install that showed no other status is
        // still something the player asked for.
        return evaluate_operation(std::move(request), std::move(result), game_root, context.folder_changed,
                                  poll && quiet);
    }

    // Gives a copy made under the lock, so a test can search it freely while the list is reused.
    std::vector<std::string> seen() {
        std::lock_guard lock(reports_mutex);
        std::vector<std::string> statuses;
        for (const auto& update : reports) statuses.push_back(update.status);
        return statuses;
    }

    devserver::ModpackService* modpack = nullptr;
};

TEST_F(OperationWorldTest, BackgroundCheckOfAnInstalledPack) {
    // The previous state is the one of a window without a client; the polls below use the default,
    // a ready client.
    const auto installed = evaluated(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;
    // Checked with ASSERT, since the later steps compare versions against this starting point.
    ASSERT_EQ(installed.result->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");

    // Current: nothing but the check's own status, the state comes back ready.
    const auto current = evaluated(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(current.result) << current.result.error().message;
    // The only status shown was that of the check, so nothing came to the front.
    EXPECT_TRUE(current.stayed_background);
    EXPECT_EQ(current.result->client_state, client_state::kReady);
    EXPECT_EQ(current.result->pack_notice, "Сборка 1.0.0 актуальна. Повторная загрузка не требуется.");
    EXPECT_EQ(current.result->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");

    // A new version: the check comes to the front with its downloads and installs it.
    modpack->publish("1.1.0");
    // The same request as before, but now there is something to fetch. Its first other status
    // brings it to the front, so stayed_background turns false although it began in the
    // background.
    const auto surfaced = evaluated(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(surfaced.result) << surfaced.result.error().message;
    EXPECT_FALSE(surfaced.stayed_background);
    const auto shown = seen();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& s) { return s != kPackCheckStatus; }));
    EXPECT_EQ(surfaced.result->client_state, client_state::kReady);
    EXPECT_EQ(surfaced.result->status_text, "Сборка 1.1.0 · Minecraft 1.21.1 · NeoForge 21.1.266");
    EXPECT_EQ(surfaced.result->pack_notice, "Сборка 1.1.0 установлена и проверена. Готово к игре.");

    // An outage with the pack intact: the offline notice is the result, the client stays ready.
    modpack->fail_manifest(503);
    // A 503 counts as an outage: the installed pack is checked on disk and the operation succeeds
    // with the offline notice. The 404 in the next step is treated otherwise and fails.
    const auto offline = evaluated(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(offline.result) << offline.result.error().message;
    EXPECT_EQ(offline.reason, "operation_completed");
    EXPECT_EQ(offline.result->client_state, client_state::kReady);
    EXPECT_EQ(offline.result->pack_notice,
              "Сервер обновлений недоступен. Установленная сборка 1.1.0 проверена; доступна игра.");

    // A missing manifest: a quiet failure that keeps the window's state and the pack.
    modpack->fail_manifest(404);
    const auto missing = evaluated(GameOperation::of(OperationKind::PackPoll));
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().kind, GameErrorKind::Invalid);
    // The failure stays in the background: the previous window state is kept and neither a notice,
    // the settings nor new folder texts are brought up.
    EXPECT_TRUE(missing.stayed_background);
    EXPECT_TRUE(missing.keep_previous);
    EXPECT_FALSE(missing.open_notice);
    EXPECT_FALSE(missing.open_settings);
    EXPECT_FALSE(missing.folder_texts);
    const auto receipt = read_installed_pack_of(root);
    // Two questions in one: whether the record could be read, and whether it names a pack at all.
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ((*receipt)->manifest.version, "1.1.0");

    modpack->clear_fault();
    // With the fault gone the next check must find 1.1.0 current again without loading it, so the
    // failure has left nothing behind that needs repair.
    const auto back = evaluated(GameOperation::of(OperationKind::PackPoll));
    ASSERT_TRUE(back.result) << back.result.error().message;
    EXPECT_EQ(back.result->pack_notice, "Сборка 1.1.0 актуальна. Повторная загрузка не требуется.");
}

TEST_F(OperationWorldTest, RepairFetchesADeletedPackCacheBeforeStaging) {
    const auto installed = evaluated(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;
    const auto receipt = read_installed_pack_of(root);
    ASSERT_TRUE(receipt && *receipt);
    // The list comes from the receipt read before the first repair and stays valid through both,
    // as it refers into that local copy.
    const auto& pack = (*receipt)->manifest.files;

    // The player deleted the pack cache: the repair fetches it again and reapplies the pack.
    fs::remove_all(pack_cache_dir(root));
    const auto repaired = evaluated(GameOperation::of(OperationKind::Repair));
    ASSERT_TRUE(repaired.result) << repaired.result.error().message;
    EXPECT_EQ(repaired.result->notice, "Клиент восстановлен. Миры и личные файлы сохранены.");
    EXPECT_EQ(repaired.result->client_state, client_state::kReady);
    // No staged transaction is left, so the repair was carried through to its end.
    EXPECT_FALSE(fs::exists(pending_pack_path(root)));
    // Cached files are named by their digest, so the manifest alone tells which names must be
    // back.
    for (const PackFile& file : pack) EXPECT_TRUE(fs::exists(pack_cache_dir(root) / file.sha256)) << file.path;

    // Without the server the repair fails before it stages anything; the pack still plays.
    fs::remove_all(pack_cache_dir(root));
    // The manifest fault alone would not do: the files have addresses of their own and could still
    // be fetched. The loop closes each of them too.
    modpack->fail_manifest(503);
    for (const PackFile& file : pack) {
        world.server().set_fault(devserver::content_server_host(), "/modpack/files/" + file.sha256,
                                 devserver::Fault::with_status(503));
    }
    const auto offline = evaluated(GameOperation::of(OperationKind::Repair));
    ASSERT_FALSE(offline.result);
    // The repair passes on the error of the download. What matters is the moment: with the cache
    // empty, staging first would leave a pending transaction that could not be finished.
    EXPECT_EQ(offline.result.error(), game_error(GameErrorKind::Network, "Сервер загрузки вернул HTTP 503."));
    EXPECT_FALSE(fs::exists(pending_pack_path(root)));
    // The check passes although the cache is still empty, so the failed repair has touched neither
    // the client nor the pack in the game folder.
    const auto verified = evaluated(GameOperation::of(OperationKind::Verify));
    ASSERT_TRUE(verified.result) << verified.result.error().message;
    EXPECT_EQ(verified.result->client_state, client_state::kReady);
}

// Three installs, four repairs and five update checks: about forty seconds on an idle machine.
TEST_F(OperationWorldTest, InstallRepairAndUpdatesGoOnWhenTheModpackServerCannotBeReached) {
    const veltra::test::Budget budget(std::chrono::minutes(4));
    const std::string later =
        "Сервер обновлений недоступен. Установка модпака будет подготовлена после восстановления связи.";
    // The status of a client without a pack names only the two versions; the one below puts the
    // pack in front of the same text.
    const std::string no_pack = "Minecraft 1.21.1 · NeoForge 21.1.266";
    const std::string with_pack = "Сборка 1.0.0 · " + no_pack;
    const std::string kept = "Прежний статус";
    constexpr auto kInstall = OperationKind::Install;
    constexpr auto kRepair = OperationKind::Repair;
    constexpr auto kUpdates = OperationKind::Updates;
    constexpr auto kUpdate = OperationKind::Update;
    // A check on a folder without a client, with the server up: it records the published pack for
    // a later install and installs nothing.
    const auto record_for_later = [&] {
        ASSERT_TRUE(evaluated(GameOperation::of(OperationKind::PackPoll), client_state::kNotInstalled).result);
    };
    // A complete install while the server answers, for the rows that start from a pack in place.
    const auto install_online = [&] {
        ASSERT_TRUE(evaluated(GameOperation::of(kInstall), client_state::kNotInstalled).result);
    };
    struct Case {
        const char* name;
        OperationKind operation;
        std::function<void()> prepare;  ///< the folder as the operation finds it, the server still up
        std::string pack_notice;
        std::string status;
        std::int32_t state = client_state::kReady;
        // Rows without it go on in the folder of the row above, so they can be neither reordered
        // nor run alone.
        bool fresh = false;  ///< a folder of its own, else the one the row before left
    };
    // Three folders are led through their states. In the first the client is installed without a
    // pack and then updated and repaired. In the second a pack is recorded before the client
    // exists. In the third the pack itself is installed, then damaged, then intact.
    const std::vector<Case> cases = {
        {"nothing ever confirmed; Install", kInstall, [] {}, later, later, client_state::kReady, true},
        {"nothing ever confirmed; Updates", kUpdates, [] {}, later, kept},
        {"nothing ever confirmed; Update", kUpdate, [] {}, later, later},
        {"nothing ever confirmed; Repair", kRepair, [] {}, later, no_pack},
        {"a pack recorded for later, no client; Updates", kUpdates, record_for_later, later, kept,
         client_state::kReady, true},
        {"a pack recorded for later, no client; Update", kUpdate, [] {}, later, "Клиент не установлен",
         client_state::kNotInstalled},
        {"a pack recorded for later, no client; Install", kInstall, [] {}, later, later},
        {"a pack recorded for later, none installed; Update", kUpdate, [] {}, later, later},
        {"a pack recorded for later, none installed; Repair", kRepair, [] {}, later, no_pack},
        {"the installed pack damaged; Repair", kRepair,
         [&] {
             // The mod is damaged after a full install. With the server away it cannot be fetched,
             // so the notice puts the pack off until later, while the next row, with the pack
             // intact, says that the game can be played.
             install_online();
             veltra::test::write_file(game_dir(root) / "mods/alpha.jar", "damaged");
         },
         later, with_pack, client_state::kReady, true},
        {"the installed pack intact; Repair", kRepair, [] {},
         "Сервер обновлений недоступен. Установленная сборка 1.0.0 проверена; доступна игра.", with_pack},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Rows 0, 4 and 9 are fresh and get the folders game-0, game-4 and game-9. Both variables
        // are set: root for the checks, game_root for the operations.
        if (c.fresh) {
            root = dir / ("game-" + std::to_string(i));
            game_root = root;
        }
        // The fault of the row before is lifted first, because some preparations need the server.
        modpack->clear_fault();
        c.prepare();
        // An ASSERT inside the lambda leaves only the lambda, so the test has to ask for itself
        // whether the preparation failed.
        if (HasFatalFailure()) return;
        if (c.operation == kRepair) {
            // A damaged library shows that the client is installed again.
            auto profile = read_game_profile(root);
            // Each Repair row has an installed client: from a row before it or from its own
            // preparation.
            ASSERT_TRUE(profile && profile->installation);
            const auto& library = profile->installation->files.front();
            veltra::test::write_file(profile_dir(root) / profile->installation->directory / library.path, "damaged");
        }
        // The log belongs to the folder and still holds the events of earlier rows, so only the
        // difference counts.
        const std::size_t checks = logged(root, "launch.files.ready").size();

        // Raised after the preparation and kept through the checks below, so Verify also runs
        // without the server.
        modpack->fail_manifest(503);
        const auto done = evaluated(GameOperation::of(c.operation));
        if (!done.result) {
            ADD_FAILURE() << done.result.error().message;
            continue;  // the next rows still show what they find
        }
        // Repair has a notice of its own and tells about the pack only in the pack notice; for the
        // other operations the two texts are the same.
        EXPECT_EQ(done.result->notice,
                  c.operation == kRepair ? "Клиент восстановлен. Миры и личные файлы сохранены." : c.pack_notice);
        EXPECT_EQ(done.result->pack_notice, c.pack_notice);
        EXPECT_EQ(done.result->status_text, c.status);
        EXPECT_EQ(done.result->client_state, c.state);
        // Updates is the one operation here that looks without changing what the window shows.
        EXPECT_EQ(done.result->refreshed, c.operation != kUpdates);
        // Install and Repair check the files they put in place, Update those of the client it finds.
        const bool files_checked = c.operation != kUpdates && c.state == client_state::kReady;
        EXPECT_EQ(logged(root, "launch.files.ready").size(), checks + (files_checked ? 1 : 0)) << "the file checks";
        // Neither a staged pack nor a profile marked as pending may remain, or the next start
        // would find unfinished work although nothing could be staged without the server.
        EXPECT_FALSE(fs::exists(pending_pack_path(root)));
        const auto profile = read_game_profile(root);
        ASSERT_TRUE(profile);
        EXPECT_FALSE(profile->pending);
        if (profile->installation) {
            const auto verified = evaluated(GameOperation::of(OperationKind::Verify));
            EXPECT_TRUE(verified.result) << verified.result.error().message;
        } else {
            // Only Updates and Update may leave a folder without a client; after an Install this
            // would mean that the outage had blocked it.
            EXPECT_NE(c.operation, kInstall) << "the client was not installed";
        }
    }
}

/// A signed-in account worker against the world's account API, and the game server that
/// admits its players.
class SignedInWorker {
public:
    // Starts the worker and sends the login, but does not wait for the answer; wait_signed_in()
    // does that.
    SignedInWorker() {
        // The session is stored in a keyring of the test's own, not in that of the person running
        // it.
        EXPECT_TRUE(veltra::test::use_own_keyring());
        // The account has to exist before the login is sent.
        accounts.api->add_account(kEmail, "Road_Player", "road-password");
        // The callback keeps the address of this object, so the object may not move; copying is
        // deleted below for that reason.
        service = auth::start_account_worker({accounts.base, veltra::test::make_curl_hook(*accounts.world),
                                              [this](std::uint64_t, bool, auth::AccountEvent event) {
                                                  std::lock_guard lock(mutex);
                                                  // Once set, the flag stays set: later events of
                                                  // other kinds do not take it back.
                                                  signed_in = signed_in ||
                                                              std::holds_alternative<auth::AccountEvent::SignedIn>(
                                                                  event.value);
                                                  changed.notify_all();
                                              },
                                              nullptr});
        const std::uint64_t sequence = service.next_sequence();
        (void)service.send(auth::AccountEnvelope{
            auth::AccountRequest{auth::AccountRequest::Login{kEmail, auth::SecretText(std::string("road-password"))}},
            sequence, auth::kScreenLogin});
    }
    ~SignedInWorker() {
        // The worker is shut down before its saved session is deleted, so it is not asked to work
        // on while its session is taken away.
        service.shutdown();
        (void)auth::delete_saved_session(auth::credential_target(accounts.base));
    }
    SignedInWorker(const SignedInWorker&) = delete;
    SignedInWorker& operator=(const SignedInWorker&) = delete;

    bool wait_signed_in() {
        // The condition is tested before waiting too, so a sign-in that came before this call is
        // not missed. After 20 seconds the answer is false.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return signed_in; });
    }

    static constexpr const char* kEmail = "play@veltra.example";
    veltra::test::AccountApiWorld accounts = veltra::test::make_account_api_world("p");
    // Filled in the constructor's body, when the lock and the flag that the callback uses already
    // exist.
    auth::AccountService service;
    std::mutex mutex;
    std::condition_variable changed;
    bool signed_in = false;
};

/// Play's surroundings: a display and a runtime folder of the test's own, a signed-in player,
/// the game server that admits them, and its address in the game-auth file the launch reads.
class PlayWorld {
public:
    // A constructor cannot use ASSERT, so any step that fails returns early and leaves ready
    // false; each test asserts ready before it goes on.
    PlayWorld(const fs::path& dir, OperationServices& services) {
        // The server starts last, and its port is read only after that for the address in the
        // file.
        if (!veltra::test::use_own_display() || !player.wait_signed_in() || !server.start()) return;
        const fs::path config = dir / "game-auth.json";
        // The temporary stream closes with the statement, so the file is complete before the
        // variable that points to it is set.
        std::ofstream(config) << nlohmann::json{{"format", 1},
                                                {"server_id", "veltramine"},
                                                {"address", "127.0.0.1:" + std::to_string(server.port())}}
                                     .dump();
        ::setenv("VELTRA_GAME_AUTH_CONFIG", config.c_str(), 1);
        // The services are the fixture's own, so operations run after this have the signed-in
        // player to start the game with.
        services.account = player.service;
        // A short limit for the client update check, so a check that does not answer costs each
        // Play two seconds at most.
        services.update_check_limit = std::chrono::seconds(2);
        ready = true;
    }
    // Later tests in the same process must not find a path into a deleted folder.
    ~PlayWorld() { ::unsetenv("VELTRA_GAME_AUTH_CONFIG"); }
    PlayWorld(const PlayWorld&) = delete;
    PlayWorld& operator=(const PlayWorld&) = delete;

    veltra::test::RuntimeFolder runtime;
    // Declared before the server, which is built on its account API and therefore has to be
    // destroyed first.
    SignedInWorker player;
    devserver::GameServerStandIn server{*player.accounts.api};
    bool ready = false;
};

TEST_F(OperationWorldTest, PlayStartsTheGameAndComesBackWhenItEnds) {
    PlayWorld play(dir.path(), services);
    ASSERT_TRUE(play.ready);
    auto& server = play.server;

    const auto installed = evaluated(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;
    // The game runs a while after its window shows, then ends by itself.
    std::ofstream(game_dir(root) / "veltra-standin.properties") << "exit_after_ms=4000\n";

    const auto played = evaluated(GameOperation::play(2));
    ASSERT_TRUE(played.result) << played.result.error().message;
    const auto shown = seen();
    // The status is looked for among all those reported, as others come before and after it.
    const auto started = std::find(shown.begin(), shown.end(), "Minecraft запущен");
    EXPECT_NE(started, shown.end());
    // The whole list is compared, so a second join or a refused one would fail as well.
    EXPECT_EQ(server.outcomes(), std::vector<std::string>{"admitted Road_Player"});
    EXPECT_EQ(played.reason, "operation_completed");
    EXPECT_EQ(played.result->client_state, client_state::kReady);
    EXPECT_EQ(played.result->status_text, "Сборка 1.0.0 · Minecraft 1.21.1 · NeoForge 21.1.266");
    // A marker left behind would make the next Boot look for a game that is gone.
    EXPECT_FALSE(fs::exists(root / kGameMarkerName));
    // The game's log names the link's socket: in the test's own runtime folder.
    std::string game_log;
    for (const auto& entry : fs::directory_iterator(logs_dir(root))) {
        // The folder has seen a single launch, so any file with this beginning is its log.
        if (entry.path().filename().string().starts_with("minecraft-")) game_log = veltra::test::read_file(entry.path());
    }
    EXPECT_TRUE(play.runtime.holds_link_socket_named_in(game_log, "env: VELTRA_GAME_AUTH_PIPE="))
        << "not in " << play.runtime.path() << ":\n" << game_log;
}

TEST_F(OperationWorldTest, ABadPublishNeitherStopsPlayNorTheBackgroundCheck) {
    PlayWorld play(dir.path(), services);
    ASSERT_TRUE(play.ready);
    const auto installed = evaluated(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;

    struct Case {
        const char* name;
        // Changes the entry of one file in the published manifest; the other entries stay right.
        std::function<void(nlohmann::ordered_json& file)> spoil;
        std::string failure;
    };
    // A well-formed digest of other bytes: the manifest can be read, and the mismatch shows only
    // once the file has arrived.
    const std::string other = sha256_hex("not the mod");
    const std::vector<Case> cases = {
        {"wrong digest", [&](auto& file) { file["sha256"] = other; }, "Контрольная сумма файла не совпала: " + other},
        // A digest nothing has cached yet, so the download asks the address.
        {"address answers 404",
         [&](auto& file) {
             // Both values are replaced: the new digest keeps a cached file from being used, and
             // the new address has nothing to serve.
             file["sha256"] = sha256_hex("never served");
             file["url"] = modpack->address("/modpack/files/missing");
         },
         "Сервер загрузки вернул HTTP 404."},
    };
    // The version expected to be installed; it moves on only after a good publish.
    std::string current = "1.0.0";
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each publish a new version: 2.1.0 broken and 2.2.0 good in the first
        // round, 2.3.0 and 2.4.0 in the second. A repeated number could pass for the pack already
        // installed.
        const std::string broken = "2." + std::to_string(next++) + ".0";
        const std::string fixed = "2." + std::to_string(next++) + ".0";
        const std::string status = "Сборка " + current + " · Minecraft 1.21.1 · NeoForge 21.1.266";
        // Takes the contents of 1.1.0 under another version number and spoils only the entry of
        // gamma.jar.
        modpack->publish("1.1.0", [&](nlohmann::ordered_json& manifest) {
            manifest["version"] = broken;
            for (auto& file : manifest["files"]) {
                if (file["path"] == "mods/gamma.jar") c.spoil(file);
            }
        });

        // The background check fails in its download and leaves the client ready.
        const auto polled = evaluated(GameOperation::of(OperationKind::PackPoll));
        // The check as a whole succeeds although the download failed: the status keeps the
        // installed version, and the failure is told only in the pack notice.
        ASSERT_TRUE(polled.result) << polled.result.error().message;
        EXPECT_EQ(polled.reason, "operation_completed");
        EXPECT_EQ(polled.result->client_state, client_state::kReady);
        EXPECT_EQ(polled.result->status_text, status);
        EXPECT_EQ(polled.result->pack_notice, c.failure);
        // No pending version is left on record, so Play does not find half of the broken one.
        EXPECT_FALSE(fs::exists(distribution_pending_path(root)));

        // Play asks the server again (the last check is older than a minute), meets the same
        // fault and starts the game on the installed pack.
        auto state = read_json_file<PackSourceState>(distribution_path(root));
        ASSERT_TRUE(state);
        // Moves the last check 120 seconds into the past, beyond the minute during which Play
        // would rely on it. Otherwise the manifest would not be asked for and the fault not met
        // again.
        state->checked -= 120;
        ASSERT_TRUE(write_json_file(distribution_path(root), *state));
        std::ofstream(game_dir(root) / "veltra-standin.properties") << "exit_after_ms=4000\n";
        const std::uint64_t asked = modpack->manifest_requests();
        const auto played = evaluated(GameOperation::play(2));
        ASSERT_TRUE(played.result) << played.result.error().message;
        // Exactly one request more: Play asks, but does not keep trying a publish that fails.
        EXPECT_EQ(modpack->manifest_requests(), asked + 1);
        const auto shown = seen();
        EXPECT_NE(std::find(shown.begin(), shown.end(), "Minecraft запущен"), shown.end());
        EXPECT_EQ(played.result->client_state, client_state::kReady);
        EXPECT_EQ(played.result->status_text, status);
        EXPECT_EQ(played.result->pack_notice, c.failure);
        // After Play the failure is the main notice too, so the player learns why the new version
        // is not there, although the game has run.
        EXPECT_EQ(played.result->notice, c.failure);
        const auto receipt = read_installed_pack_of(root);
        ASSERT_TRUE(receipt && *receipt);
        // Still the version from before the broken publish, after both the check and the game.
        EXPECT_EQ((*receipt)->manifest.version, current);

        // The publisher's fix is installed by the next background check.
        modpack->publish("1.1.0", [&](nlohmann::ordered_json& manifest) { manifest["version"] = fixed; });
        const auto updated = evaluated(GameOperation::of(OperationKind::PackPoll));
        ASSERT_TRUE(updated.result) << updated.result.error().message;
        EXPECT_EQ(updated.result->pack_notice, "Сборка " + fixed + " установлена и проверена. Готово к игре.");
        // The next round starts from the version just installed and expects its status.
        current = fixed;
    }
    // One launch for each of the two cases, each admitted by the server.
    EXPECT_EQ(play.server.outcomes(), (std::vector<std::string>{"admitted Road_Player", "admitted Road_Player"}));
}

// The log of the newest launch of the game.
std::string newest_game_log(const fs::path& root) {
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(logs_dir(root))) {
        const std::string name = entry.path().filename().string();
        // A folder is listed in no set order, so all names are compared and the greatest is taken
        // as the newest; this holds as long as the names sort in the order of the launches.
        if (name.starts_with("minecraft-") && (newest.empty() || name > newest.filename().string())) {
            newest = entry.path();
        }
    }
    // A text in place of an error, as the result is only added to the message of a failed
    // expectation.
    return newest.empty() ? "no game log" : veltra::test::read_file(newest);
}

// Whether the player's file is in the game folder or saved under one of the backup folders.
bool player_file_kept(const fs::path& root, const std::string& path, const std::string& bytes) {
    // The bytes are compared, not just the name: a file of the pack under the same path does not
    // count as the player's.
    if (fs::exists(game_dir(root) / path) && veltra::test::read_file(game_dir(root) / path) == bytes) return true;
    std::error_code ec;
    // With an error code a missing backup folder gives an empty listing, so the answer is a plain
    // false.
    for (const auto& saved : fs::directory_iterator(profile_dir(root) / "backups", ec)) {
        const fs::path copy = saved.path() / path;
        if (fs::exists(copy) && veltra::test::read_file(copy) == bytes) return true;
    }
    return false;
}

// 1.2.0 as published without the files at `paths`.
std::function<void(nlohmann::ordered_json&)> without(std::vector<std::string> paths) {
    // The lambda owns its list, since it is stored in a table and runs long after the call that
    // made it.
    return [paths = std::move(paths)](nlohmann::ordered_json& manifest) {
        auto& list = manifest["files"];
        for (auto it = list.begin(); it != list.end();) {
            // erase returns the element after the removed one, so the loop steps on only when
            // nothing was removed; two neighbouring entries are both found. The end is asked for
            // again in each round because erasing changes it.
            it = std::find(paths.begin(), paths.end(), (*it)["path"]) != paths.end() ? list.erase(it) : it + 1;
        }
    };
}

// Fourteen cases, each a staged transaction and its end, three of them with a game: about twenty
// seconds on an idle machine, several times that beside a full suite.
TEST_F(OperationWorldTest, AStagedTransactionThatCannotFinishEndsWithoutLockingThePlayerOut) {
    const veltra::test::Budget budget(std::chrono::minutes(4));
    PlayWorld play(dir.path(), services);
    ASSERT_TRUE(play.ready);
    const auto installed = evaluated(GameOperation::of(OperationKind::Install), client_state::kNotInstalled);
    ASSERT_TRUE(installed.result) << installed.result.error().message;
    // The staging helpers work outside an operation and need a download client of their own for
    // the same folder.
    auto files = build_download_client(root, services.hook);
    ASSERT_TRUE(files);
    const std::string content_host = devserver::content_server_host();

    // Each case from the content of 1.0.0 installed: the player's files, then a transaction
    // staged and stopped (a version of the channel, a repair or an imported pack) with a file it
    // needs lost, and 1.2.0 published. The first operation ends the transaction (finished from
    // the game folder, dropped or undone) and goes on; the pack then verifies, Play is allowed
    // and every file of the player's is in place or saved.
    const auto stopped = [&](pack_road::StoppedVersion version) {
        // The rows vary how far the version gets. With only a version given it stops at the third
        // copy; a third value of 1 stops it at the first, and 0 goes with a receipt already
        // written. The fourth value names the file that is lost.
        pack_road::stage_stopped(world, *modpack, *files, services.hook, version);
    };
    // A file of 1.0.0 lost from the cache, its address answering 404.
    const auto lose = [&](const std::string& path) {
        // Deleting the cached copy is not enough, as it could be fetched again; with the address
        // at 404 too, the game folder is the only place left that may hold these bytes.
        fs::remove(pack_cache_dir(root) / sha256_hex(modpack->file_bytes("1.0.0", path)));
        world.server().set_fault(content_host, pack_road::file_address_path(*modpack, "1.0.0", path),
                                 devserver::Fault::with_status(404));
    };
    // Staged with the real function but not carried out, which leaves the folder as a launcher
    // closed at that moment would.
    const auto repair_staged = [&] { ASSERT_TRUE(begin_pack_reapply(root)); };
    // An imported pack that replaces alpha.jar and adds delta.jar, stopped at delta.jar, whose
    // file beside the manifest and cached copy are then deleted.
    const auto import_stopped = [&](const std::string& n) {
        const fs::path source = dir / ("import-" + n);
        // The case number is part of the contents, so the digests differ from case to case and a
        // copy cached by an earlier one cannot help.
        const std::string alpha = devserver::build_zip({{"import.txt", "alpha " + n}});
        const std::string delta = devserver::build_zip({{"import.txt", "delta " + n}});
        veltra::test::write_file(source / "alpha.jar", alpha);
        veltra::test::write_file(source / "delta.jar", delta);
        // Digest and size are computed from the bytes, so the manifest matches its files and only
        // their later loss stands in the way.
        const auto entry = [](std::string path, const std::string& bytes, std::string local) {
            return PackFile{std::move(path), sha256_hex(bytes), bytes.size(), std::nullopt, std::move(local),
                            Rule::Replace, std::nullopt};
        };
        ASSERT_TRUE(write_json_file(source / "manifest.json",
                                    PackManifest{1, "veltra-main", "5." + n, "1.21.1", "21.1.266",
                                                 {entry("mods/alpha.jar", alpha, "alpha.jar"),
                                                  entry("mods/delta.jar", delta, "delta.jar")}}));
        ASSERT_TRUE(begin_pack_install(root, source / "manifest.json"));
        // Lets the first copy pass and fails the second: alpha.jar is in the game folder and
        // delta.jar is not.
        pack_road::FailingGameCopy stopping(root, 2);
        // The kind proves that the run ended at the planned copy and not at some earlier error.
        ASSERT_EQ(sync_pack_files({}, *files, CancelSignal(), stopping).error().kind, GameErrorKind::NoSpace);
        // Both places delta.jar could come from are emptied, so the transaction can no longer be
        // finished and has to be undone or replaced.
        fs::remove(source / "delta.jar");
        fs::remove(pack_cache_dir(root) / sha256_hex(delta));
    };
    const std::string mine = "enabled = false # mine\n";
    const std::string my_keys = "key.jump = j\n";
    // The very bytes that version 1.1.0 would place, put there as the player's own. Equal contents
    // must not make the launcher take the files for its own and lose them.
    const std::map<std::string, std::string> like_1_1 = {
        {"mods/gamma.jar", modpack->file_bytes("1.1.0", "mods/gamma.jar")},
        {"config/gamma.toml", modpack->file_bytes("1.1.0", "config/gamma.toml")},
        {"config/alpha-client.toml", modpack->file_bytes("1.1.0", "config/alpha-client.toml")}};

    struct Case {
        const char* name;
        std::map<std::string, std::string> player;   ///< the player's files before the transaction
        std::function<void(const std::string& n)> stage;  ///< stages and stops it
        // The operation that meets the staged transaction; the same damage is tried with different
        // ones, as each has its own way into it.
        OperationKind first;
        std::int32_t shown_state;  ///< the state of the button the player pressed
        std::function<void(nlohmann::ordered_json&)> next_edit;  ///< of 1.2.0 as published
        std::string outcome;    ///< the pack notice, or the failure, of the first operation ("%" is n)
        std::string installed;  ///< the version installed at the end ("%" is n)
        // The defaults let a row end early when it has nothing more to check.
        std::map<std::string, std::string> in_game = {};  ///< exact files of the game folder at the end
        std::vector<std::string> gone = {};               ///< not in the game folder at the end
        bool play = false;                           ///< Play starts the game at the end
    };
    // The percent sign stands for the number of the case: in the first one the text speaks of
    // 1.2.1.
    const std::string done = "Сборка 1.2.% установлена и проверена. Готово к игре.";
    const std::vector<Case> cases = {
        {"a version of the channel whose installed pack lost a file too; background check",
         {},
         [&](const std::string& n) {
             // Staged first, then a second file is lost, one of the pack installed before; going
             // back to the old pack is thus hampered as well as going forward.
             stopped({"1.1." + n});
             lose("mods/beta.jar");
         },
         OperationKind::PackPoll, client_state::kReady, {}, done, "1.2.%", {}, {}, true},
        {"a version of the channel; 1.2.0 drops the mod it had placed; Continue",
         {},
         [&](const std::string& n) { stopped({"1.1." + n}); },
         OperationKind::Install, client_state::kPaused, without({"mods/gamma.jar"}), done, "1.2.%", {},
         {"mods/gamma.jar"}},
        {"a version of the channel; the player changed a file it had not reached; Repair",
         {{"mods/beta.jar", devserver::build_zip({{"data.txt", "changed by the player"}})}},
         [&](const std::string& n) { stopped({"1.1." + n}); },
         OperationKind::Repair, client_state::kPaused, {}, done, "1.2.%",
         {{"mods/beta.jar", devserver::build_zip({{"data.txt", "changed by the player"}})}}},
        {"a version of the channel whose receipt is written, a placed archive lost; Continue",
         {},
         [&](const std::string& n) { stopped({"1.1." + n, {}, 0}); },
         OperationKind::Install, client_state::kPaused, {}, "Сборка 1.1.% установлена и проверена. Готово к игре.",
         "1.1.%"},
        {"a version of the channel whose receipt is written, a file the player then changed lost; "
         "background check and Play with the server unreachable",
         {},
         [&](const std::string& n) {
             // The receipt is already written and only the copy of gamma.toml is missing, while
             // the game folder holds the player's text under that path. With the server away too,
             // the transaction has to end on local files alone, and the player's text must stay.
             stopped({"1.1." + n, {}, 0, "config/gamma.toml"});
             veltra::test::write_file(game_dir(root) / "config/gamma.toml", mine);
             modpack->fail_manifest(503);
         },
         OperationKind::PackPoll, client_state::kReady, {}, "Сборка 1.1.% актуальна. Повторная загрузка не требуется.",
         "1.1.%",
         {{"config/gamma.toml", mine}}, {}, true},
        {"a repair whose files are in place, a cached file lost; Continue",
         {},
         [&](const std::string&) {
             // Lost before the repair is staged: staging must succeed without the cached copy, and
             // the shortage shows only when the repair is carried out.
             lose("mods/alpha.jar");
             repair_staged();
         },
         OperationKind::Install, client_state::kPaused, {}, done, "1.2.%"},
        {"a repair whose files are in place, a cached file lost; Repair",
         {},
         [&](const std::string&) {
             lose("mods/alpha.jar");
             repair_staged();
         },
         OperationKind::Repair, client_state::kPaused, {}, done, "1.2.%"},
        {"a repair of a mod the player replaced, its file lost for good; background check",
         {{"mods/beta.jar", devserver::build_zip({{"data.txt", "replaced by the player"}})}},
         [&](const std::string&) {
             // Neither the cache nor the address has the pack's beta.jar, and the game folder
             // holds the player's replacement. The new version must go in without overwriting it.
             lose("mods/beta.jar");
             repair_staged();
         },
         OperationKind::PackPoll, client_state::kReady, {}, done, "1.2.%",
         {{"mods/beta.jar", devserver::build_zip({{"data.txt", "replaced by the player"}})}}},
        {"an imported pack whose file is gone; Continue",
         {},
         import_stopped,
         OperationKind::Install, client_state::kPaused, {},
         "Файл сборки mods/delta.jar недоступен; установка отменена, прежняя сборка восстановлена.", "1.0.%",
         {{"mods/alpha.jar", modpack->file_bytes("1.0.0", "mods/alpha.jar")}}, {"mods/delta.jar"}, true},
        {"an imported pack whose file is gone; background check",
         {},
         import_stopped,
         OperationKind::PackPoll, client_state::kReady, {}, done, "1.2.%", {}, {"mods/delta.jar"}},
        {"the player's files equal to the version's, stopped at its first copy; background check",
         like_1_1,
         [&](const std::string& n) { stopped({"1.1." + n, {}, 1}); },
         OperationKind::PackPoll, client_state::kReady,
         without({"mods/gamma.jar", "config/gamma.toml", "config/alpha-client.toml"}), done, "1.2.%"},
        {"the player's files equal to the version's, stopped at its third copy; Continue",
         like_1_1,
         [&](const std::string& n) { stopped({"1.1." + n}); },
         OperationKind::Install, client_state::kPaused,
         without({"mods/gamma.jar", "config/gamma.toml", "config/alpha-client.toml"}), done, "1.2.%"},
        {"the player's own config the version saved, and a kept file it backs up; background check",
         {{"config/gamma.toml", mine}, {"config/keys.txt", my_keys}},
         [&](const std::string& n) {
             // Stopped at the sixth copy, later than in the other rows, with the rule of keys.txt
             // changed to a backup on the way. The version may then have moved both files of the
             // player's aside, and both must be back in the game folder at the end.
             stopped({"1.1." + n,
                      [](nlohmann::ordered_json& manifest) {
                          for (auto& file : manifest["files"]) {
                              if (file["path"] == "config/keys.txt") file["rule"] = "backup";
                          }
                      },
                      6});
         },
         OperationKind::PackPoll, client_state::kReady, without({"config/gamma.toml"}), done, "1.2.%",
         {{"config/gamma.toml", mine}, {"config/keys.txt", my_keys}}},
        {"the version's kept file holds the player's text, its cached copy lost for good; Continue",
         {{"config/keys.txt", my_keys}},
         [&](const std::string& n) { stopped({"1.1." + n, {}, 3, "config/keys.txt"}); },
         OperationKind::Install, client_state::kPaused, {}, "Сборка 1.1.% установлена и проверена. Готово к игре.",
         "1.1.%", {{"config/keys.txt", my_keys}}},
    };
    // Replaces the first percent sign only and leaves a text without one as it is: "1.2.%" with n
    // = 3 becomes "1.2.3".
    const auto with_n = [](std::string text, const std::string& n) {
        if (const auto at = text.find('%'); at != std::string::npos) text.replace(at, 1, n);
        return text;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Counted from 1 and used in each version number of the case, so no version repeats
        // between cases.
        const std::string n = std::to_string(i + 1);
        // The faults of the case before are lifted first, or the return to the starting pack could
        // not load its files.
        world.server().clear_faults();
        modpack->clear_fault();
        // The contents of 1.0.0 under a new number, such as 1.0.3: the check sees a version it
        // does not have and installs it, which brings the folder back to a known pack whatever the
        // last case left.
        modpack->publish("1.0.0", [&](nlohmann::ordered_json& manifest) { manifest["version"] = "1.0." + n; });
        const auto back = evaluated(GameOperation::of(OperationKind::PackPoll));
        ASSERT_TRUE(back.result) << back.result.error().message;
        ASSERT_EQ(back.result->pack_notice, "Сборка 1.0." + n + " установлена и проверена. Готово к игре.");
        // Written after the starting pack is in place and before the staging, so the transaction
        // meets them as changes made by the player.
        for (const auto& [path, bytes] : c.player) veltra::test::write_file(game_dir(root) / path, bytes);
        c.stage(n);
        // Makes sure that a transaction is really waiting. It also ends the test when the stage
        // failed, since an ASSERT in those lambdas leaves only the lambda.
        ASSERT_TRUE(fs::exists(pending_pack_path(root)));
        // Published after the staging, so the waiting transaction belongs to an older version than
        // the one the server now offers.
        modpack->publish("1.2.0", [&](nlohmann::ordered_json& manifest) {
            manifest["version"] = "1.2." + n;
            if (c.next_edit) c.next_edit(manifest);
        });

        const auto first = evaluated(GameOperation::of(c.first), c.shown_state);
        // Some rows end with a pack notice and one with an error; both are brought to one text so
        // that a single column of the table can hold either.
        const std::string said = first.result ? first.result->pack_notice.value_or("") : first.result.error().message;
        EXPECT_EQ(said, with_n(c.outcome, n));
        // However the transaction ended, it may not be there any more: left waiting, it would stop
        // the player again at the next operation.
        EXPECT_FALSE(fs::exists(pending_pack_path(root)));
        EXPECT_TRUE(verify_installed_pack(root, CancelSignal()));
        const auto receipt = read_installed_pack_of(root);
        ASSERT_TRUE(receipt && *receipt);
        // The receipt tells which way it went: 1.1 finished, 1.2 replaced by the newer version,
        // 1.0 undone.
        EXPECT_EQ((*receipt)->manifest.version, with_n(c.installed, n));
        if (c.play) {
            // Half a minute later: the last confirmed check is still recent enough for Play.
            auto state = read_json_file<PackSourceState>(distribution_path(root));
            ASSERT_TRUE(state);
            // Thirty seconds are within the minute a check stays valid, so Play may start without
            // the server; this is what the row with the unreachable server depends on.
            state->checked -= 30;
            ASSERT_TRUE(write_json_file(distribution_path(root), *state));
            std::ofstream(game_dir(root) / "veltra-standin.properties") << "exit_after_join_ms=1000\n";
            const auto played = evaluated(GameOperation::play(2));
            ASSERT_TRUE(played.result) << played.result.error().message;
            const auto shown = seen();
            EXPECT_NE(std::find(shown.begin(), shown.end(), "Minecraft запущен"), shown.end());
            const auto outcomes = play.server.outcomes();
            // The list grows with each launch of the test, so only its last entry belongs to this
            // one. An empty list gives an empty text instead of a read past its end, and the
            // game's log is added to explain a failure.
            EXPECT_EQ(outcomes.empty() ? "" : outcomes.back(), "admitted Road_Player") << newest_game_log(root);
        }
        // For the player's files a backup is good enough; those that must be in the game folder
        // itself are listed in in_game and compared there.
        for (const auto& [path, bytes] : c.player) EXPECT_TRUE(player_file_kept(root, path, bytes)) << path;
        for (const auto& [path, bytes] : c.in_game) {
            EXPECT_EQ(veltra::test::read_file(game_dir(root) / path), bytes) << path;
        }
        // A file placed by the abandoned version must have been taken away again, unless it was
        // the player's.
        for (const std::string& path : c.gone) EXPECT_FALSE(fs::exists(game_dir(root) / path)) << path;
        // The next case starts without this one's files of the player's.
        for (const auto& [path, bytes] : c.player) fs::remove(game_dir(root) / path);
        // A path can be in both lists, and removing a file that is already gone is no error. Files
        // of the pack removed here are put back when the next case installs its starting version.
        for (const auto& [path, bytes] : c.in_game) fs::remove(game_dir(root) / path);
    }
}

}  // namespace flow_test
}  // namespace veltra::game
