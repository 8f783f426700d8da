/*
 * Checks three things: how an operation's result becomes a report for the window, how the
 * controller runs, cancels and logs requests, and how the task pool starts its workers. The report
 * rules are pure calls walked through a table. The controller tests hand it hooks from a harness,
 * whose run body is written by each test and whose report list is filled from the controller's own
 * thread. They therefore call stop() before reading the reports or the log, and use promises to
 * know that an operation has really begun.
 */
#include "game/controller/controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <future>
#include <sstream>

#include "diagnostics_folder_of.h"
#include "game/diagnostics.h"
#include "game/files/profile.h"
#include "stored_profile.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

struct TempRoot {
    // The process id keeps parallel test processes apart, and the object's address keeps two roots
    // alive in one process apart.
    fs::path path = fs::temp_directory_path() / ("veltra-controller-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempRoot() { fs::create_directories(path); }
    ~TempRoot() { fs::remove_all(path); }
};

// A missing log gives an empty text, so a failed search below shows up as a failed expectation,
// not as an error here.
std::string log_text(const fs::path& root) {
    std::ifstream in(diagnostics_folder_of(root) / kDiagnosticsFileName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The 3 is the previous state and comes back in the log as "previous_state":3.
OperationRequest request_of(OperationKind kind) { return {GameOperation::of(kind), 3, "Готово"}; }

// A table of results, each with the full decision expected for it. The rows run before any profile
// is stored, which is why a readable root counts as a first install in each of them.
TEST(Controller, Evaluation) {
    TempRoot root;
    const GameRoot path = root.path;
    const GameRoot broken = fail(std::string("нет папки"));
    const auto error = [](GameErrorKind kind) { return GameResult<OperationOutcome>(fail(game_error(kind, "x"))); };
    struct Case {
        const char* name;
        OperationKind kind;
        GameResult<OperationOutcome> result;
        // A reference, so path and broken must outlive the table; both are locals declared above
        // it.
        const GameRoot& root;
        // This flag and the next are inputs of the evaluation; the fields after them are the
        // expected answers.
        bool folder_changed;
        bool background;
        bool keep_previous;
        std::string_view reason;
        bool settings;
        bool notice;
        bool folder_texts;
    };
    // Rows with the same error differ by operation or flag. Cancelled gives keep_previous false
    // for Install and true for Play; Network during a poll is "pack_check_failed" without a notice
    // in the background, but "operation_failed" with a notice once shown.
    const Case cases[] = {
        {"install done", OperationKind::Install, OperationOutcome{}, path, false, false, false, "operation_completed",
         false, false, false},
        {"install integrity", OperationKind::Install, error(GameErrorKind::Integrity), path, false, false, false,
         "managed_files_failed", true, false, true},
        {"install cancelled", OperationKind::Install, error(GameErrorKind::Cancelled), path, false, false, false,
         "cancelled", false, false, true},
        {"play cancelled", OperationKind::Play, error(GameErrorKind::Cancelled), path, false, false, true, "cancelled",
         false, false, false},
        {"play process", OperationKind::Play, error(GameErrorKind::Process), path, false, false, true,
         "game_process_failed", false, true, false},
        {"background poll network", OperationKind::PackPoll, error(GameErrorKind::Network), path, false, true, true,
         "pack_check_failed", false, false, false},
        {"shown poll network", OperationKind::PackPoll, error(GameErrorKind::Network), path, false, false, false,
         "operation_failed", false, true, true},
        {"install into not adopted", OperationKind::InstallInto, error(GameErrorKind::Invalid), path, false, false,
         true, "operation_failed", false, true, false},
        {"apply not switched", OperationKind::Apply, error(GameErrorKind::Io), path, false, false, true,
         "operation_failed", false, true, false},
        {"apply switched", OperationKind::Apply, error(GameErrorKind::Java), path, true, false, false,
         "java_validation_failed", true, false, true},
        {"install across file systems", OperationKind::Install, error(GameErrorKind::CrossDevice), path, false, false,
         false, "operation_failed", false, true, true},
        {"logs", OperationKind::Logs, error(GameErrorKind::Io), path, false, false, true, "operation_failed", false,
         true, false},
        {"no root", OperationKind::Verify, error(GameErrorKind::Invalid), broken, false, false, false,
         "operation_failed", false, true, false},
    };
    for (const auto& c : cases) {
        const auto report = evaluate_operation(request_of(c.kind), c.result, c.root, c.folder_changed, c.background);
        EXPECT_EQ(report.keep_previous, c.keep_previous) << c.name;
        EXPECT_EQ(report.reason, c.reason) << c.name;
        EXPECT_EQ(report.open_settings, c.settings) << c.name;
        EXPECT_EQ(report.open_notice, c.notice) << c.name;
        // Only the presence of the texts is compared here; their contents are checked once, after
        // the table.
        EXPECT_EQ(report.folder_texts.has_value(), c.folder_texts) << c.name;
        // A root that could not be found cannot tell whether it holds a profile, so the answer is
        // Unknown, not Yes.
        EXPECT_EQ(report.first_install, c.root ? FirstInstall::Yes : FirstInstall::Unknown) << c.name;
    }

    auto profile = default_game_profile();
    profile.java_override = "/opt/java/bin/java";
    profile.pending = true;
    // Stored only after the loop: the same folder now answers No, which would break each row that
    // expects Yes.
    ASSERT_TRUE(testing::store_profile(root.path, profile));
    const auto report = evaluate_operation(request_of(OperationKind::Verify), error(GameErrorKind::Io), path, false, false);
    EXPECT_EQ(report.first_install, FirstInstall::No);
    ASSERT_TRUE(report.folder_texts);
    EXPECT_EQ(report.folder_texts->first, root.path.string());
    EXPECT_EQ(report.folder_texts->second, "/opt/java/bin/java");
}

// Must be declared before the controller that uses it, since the hooks keep its address and the
// controller calls them until it is stopped.
struct Harness {
    TempRoot root;
    std::mutex mutex;
    std::vector<OperationReport> reports;
    std::promise<void> started;

    ControllerHooks hooks(std::function<GameResult<OperationOutcome>(OperationContext&)> run) {
        return {std::move(run), [](const OperationRequest&) { return ProgressReporter(); },
                [this](OperationReport report) {
                    // The report arrives on the controller's thread.
                    std::lock_guard lock(mutex);
                    reports.push_back(std::move(report));
                },
                [this] { return GameRoot(root.path); },
                {}};
    }
};

TEST(Controller, RunsInOrderAndLogsFourLines) {
    Harness harness;
    std::vector<OperationKind> seen;
    {
        // The inner scope ends the controller before the log is read.
        GameController controller(harness.hooks([&](OperationContext& context) -> GameResult<OperationOutcome> {
            seen.push_back(context.request.operation.kind);
            if (context.request.operation.kind == OperationKind::Clean) {
                // The address is put into the message on purpose: the log must carry the general
                // network text in its place.
                return fail(game_error(GameErrorKind::Network, "https://secret.example/x"));
            }
            return OperationOutcome{.status_text = "Готово", .client_state = client_state::kReady};
        }));
        EXPECT_TRUE(controller.send(request_of(OperationKind::Boot)));
        EXPECT_TRUE(controller.send(request_of(OperationKind::Clean)));
        // Called right after two sends, yet both operations must still run in order and be
        // reported; only the later send is turned away.
        controller.stop();
        EXPECT_FALSE(controller.send(request_of(OperationKind::Verify)));
    }
    EXPECT_EQ(seen, (std::vector{OperationKind::Boot, OperationKind::Clean}));
    ASSERT_EQ(harness.reports.size(), 2U);
    EXPECT_TRUE(harness.reports[0].succeeded);
    const std::string log = log_text(harness.root.path);
    for (const char* part : {R"("stage":"operation.received")", R"("previous_state":3)", R"("client_state":3)",
                             R"("reason":"operation_completed")", R"("stage":"operation.failed")",
                             "Ошибка сети; адрес и параметры запроса не записываются.", R"("kind":"Network")",
                             R"("reason":"operation_failed")"}) {
        EXPECT_NE(log.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(log.find("secret.example"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7);  // 3 lines for Boot's success, 4 for Clean's failure
}

// A stop must reach both the operation and a task it has posted to the pool, and show as
// ShuttingDown, not as a cancel by the player.
TEST(Controller, StopDuringAnOperationShutsItDown) {
    Harness harness;
    std::promise<void> running;
    GameController controller(harness.hooks([&](OperationContext& context) -> GameResult<OperationOutcome> {
        std::promise<void> raced;
        // The task takes its own copy of the signal, so this also shows that a copy is woken by
        // the same stop.
        EXPECT_TRUE(context.pool.post([&, cancel = context.cancel] {
            cancel.wait_cancelled();
            raced.set_value();
        }));
        // Set before the wait, so the test calls stop() while the operation is under way and not
        // while it is still queued.
        running.set_value();
        context.cancel.wait_cancelled();
        // The task refers to the local promise, so the operation may not return before the task
        // has set it.
        raced.get_future().wait();
        EXPECT_EQ(context.cancel.state(), CancelState::ShuttingDown);
        return fail(game_error(GameErrorKind::Cancelled, "Операция отменена. Загруженные части сохранены."));
    }));
    ASSERT_TRUE(controller.send(request_of(OperationKind::Install)));
    running.get_future().wait();
    controller.stop();
    ASSERT_EQ(harness.reports.size(), 1U);
    EXPECT_EQ(harness.reports[0].reason, "cancelled");
}

TEST(Controller, PlayerCancelOnlyTouchesTheCurrentRequest) {
    Harness harness;
    std::vector<CancelState> states;
    std::promise<void> running;
    std::promise<void> verified;
    GameController controller(harness.hooks([&](OperationContext& context) -> GameResult<OperationOutcome> {
        if (context.request.operation.kind == OperationKind::Install) {
            running.set_value();
            context.cancel.wait_cancelled();
        }
        // Recorded before the promise is set, so the test sees the state as it was before stop().
        states.push_back(context.cancel.state());
        if (context.request.operation.kind == OperationKind::Verify) verified.set_value();
        return OperationOutcome{};
    }));
    ASSERT_TRUE(controller.send(request_of(OperationKind::Install)));
    running.get_future().wait();
    // Sent only after Install has begun; an earlier cancel might find no current request.
    controller.request_cancel();
    ASSERT_TRUE(controller.send(request_of(OperationKind::Verify)));  // a fresh signal of its own
    // Without this wait stop() could reach Verify first and its state would not be Running.
    verified.get_future().wait();
    controller.stop();
    EXPECT_EQ(states, (std::vector{CancelState::StoppedByPlayer, CancelState::Running}));
}

TEST(TaskPool, StartsThreadsOnlyForWorkAndRunsFourBlockingTasksAtOnce) {
    TaskPool pool;
    EXPECT_EQ(pool.started_threads(), 0u);
    // Each task blocks until all four run, as abandoned waits may: none may queue behind another.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t finished = 0;
    for (std::size_t i = 0; i < TaskPool::kThreads; ++i) {
        ASSERT_TRUE(pool.post([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            // Waiting gives up the lock, so the next task can enter and count itself. The limit
            // ends the test with a failure when the pool runs fewer tasks at once.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == TaskPool::kThreads; });
            ++finished;
            changed.notify_all();
        }));
    }
    {
        std::unique_lock lock(mutex);
        // The tasks use these locals by reference, so the test goes on only when the last of them
        // has finished.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return finished == TaskPool::kThreads; }));
        EXPECT_EQ(running, TaskPool::kThreads);
    }
    // Later work reuses the free workers.
    std::promise<void> done;
    ASSERT_TRUE(pool.post([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The extra task ran and the count did not grow, so an idle worker took it.
    EXPECT_EQ(pool.started_threads(), TaskPool::kThreads);
}

}  // namespace
}  // namespace veltra::game
