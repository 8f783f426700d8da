// The window side of the controller on a MainWindow without QML: what the primary button and
// the game menu ask for, requests waiting behind a background check, the end of an operation
// in the window, and progress from many threads while the UI thread is busy.

#include "game_ui/controller_window.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "game/errors.h"
#include "game/pack/pack_source.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"

namespace veltra::game_ui {
namespace window_side_test {

namespace client_state = game::client_state;
namespace fs = std::filesystem;
using game::GameErrorKind;
using game::GameOperation;
using game::GameResult;
using game::GameRoot;
using game::OperationContext;
using game::OperationKind;
using game::OperationOutcome;
using game::ProgressUpdate;
using game::cancelled_error;
using game::default_pack_source;
using game::evaluate_operation;
using game::game_error;
using game::status_update;
using window::MainWindow;

/// Runs each request until the test hands it a result (or its signal is set).
class ScriptedRunner {
public:
    // Records the operation before it waits, so a test sees a request in seen() as soon as it
    // begins, while the result is still open. Results are taken in the order they were handed
    // over, and one handed over early stays queued for the next request.
    GameResult<OperationOutcome> run(OperationContext& context) {
        std::unique_lock lock(mutex_);
        seen_.push_back(context.request.operation);
        while (results_.empty() && !context.cancel.is_cancelled()) {
            // Setting the cancel signal does not notify changed_, so the wait wakes every 10 ms to
            // look at it. The lock is released while waiting, which lets finish() and seen() in.
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        }
        // A queued result wins over a cancellation: the cancelled error is returned only when the
        // queue is empty.
        if (results_.empty()) return fail(cancelled_error());
        auto result = std::move(results_.front());
        results_.pop_front();
        return result;
    }
    void finish(GameResult<OperationOutcome> result) {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
        changed_.notify_all();
    }
    // Returns a copy made under the lock, so the test can read it while a request is being
    // recorded.
    std::vector<GameOperation> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<GameResult<OperationOutcome>> results_;
    std::vector<GameOperation> seen_;
};

// The result of an operation that ends with a playable client. Status and folder texts are fixed
// so that tests can recognise them in the window; the two notices are what the caller varies.
OperationOutcome ready_outcome(std::string notice = {}, std::optional<std::string> pack_notice = {}) {
    OperationOutcome outcome;
    outcome.status_text = "Minecraft 1.21.1 · NeoForge 21.1.266";
    outcome.client_state = client_state::kReady;
    outcome.notice = std::move(notice);
    outcome.pack_notice = std::move(pack_notice);
    outcome.refreshed = true;
    outcome.game_folder_text = "/games/veltra";
    return outcome;
}

// Starts a real controller on a real window but replaces the work behind it with ScriptedRunner,
// so a test decides when and how each request ends. Results reach the window through the Qt event
// loop, which is why the helpers pump events instead of sleeping.
class ControllerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The display has to be arranged first, as QGuiApplication connects to it when
        // constructed.
        ASSERT_TRUE(veltra::test::use_own_display());
        if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        ::setenv("VELTRA_GAME_ROOT", root_.path().c_str(), 1);
        window.on_restore_window([this] { ++restored; });
        window.on_game_started([this] { ++started; });
        // Counts just the "refresh" action; the other add-on actions leave the counter alone.
        window.on_addons_action([this](const QString& action, const QString&) { refreshes += action == "refresh"; });
        // This local hides the member counter of the same name for the rest of SetUp; the callback
        // registered above still counts in the member.
        auto started = start_controller_with(
            window, [this](OperationContext& context) { return runner.run(context); }, {});
        ASSERT_TRUE(started) << started.error();
        handle = std::move(*started);
    }
    void TearDown() override {
        // The controller's callback uses the runner through this, so it is stopped while the
        // fixture's members still exist.
        stop_game_controller(handle);
        ::unsetenv("VELTRA_GAME_ROOT");
    }

    // Pumps events for at most ten seconds and reports whether the condition held at the end.
    template <class Done>
    bool wait_until(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Waits for an exact number of recorded requests. Boot is the first of them, so the first
    // request a test makes itself has index 1 and brings the count to 2.
    bool seen_count(std::size_t count) {
        return wait_until([&] { return runner.seen().size() == count; });
    }
    /// Ends the running request with `result` and waits until the window has applied it.
    void finish(GameResult<OperationOutcome> result) {
        runner.finish(std::move(result));
        // ASSERT_TRUE leaves only this helper when it fails, not the calling test, which goes on
        // with its next line.
        ASSERT_TRUE(wait_until([&] { return !window.get_operation_running(); }));
    }
    /// Boot ends with a ready client.
    void boot_ready() {
        ASSERT_TRUE(seen_count(1));
        finish(ready_outcome());
        ASSERT_EQ(window.get_primary_state(), client_state::kReady);
    }

    // QGuiApplication keeps using argc and argv for as long as it lives. They are therefore
    // members declared before app_, which makes them outlive it.
    int argc_ = 1;
    char arg0_[16] = "game_ui_tests";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
    test::TempDir root_;
    MainWindow window;
    ScriptedRunner runner;
    // Declared after the window and the runner, so it is destroyed before them.
    ControllerHandle handle;
    int restored = 0;
    int started = 0;
    int refreshes = 0;
};

// Boot is submitted by starting the controller, without any press. The window shows the running
// state until the result has been applied, and the status and folder texts then come from
// ready_outcome().
TEST_F(ControllerWindow, StartSubmitsBootAndMarksTheWindow) {
    EXPECT_FALSE(window.get_controller_flag());
    ASSERT_TRUE(seen_count(1));
    EXPECT_EQ(runner.seen()[0].kind, OperationKind::Boot);
    EXPECT_EQ(window.get_primary_state(), client_state::kRunning);
    EXPECT_EQ(window.get_status_text(), "Подготовка…");
    EXPECT_TRUE(window.get_operation_running());
    EXPECT_TRUE(handle->busy);
    finish(ready_outcome());
    EXPECT_FALSE(handle->busy);
    EXPECT_EQ(window.get_status_text(), "Minecraft 1.21.1 · NeoForge 21.1.266");
    EXPECT_EQ(window.get_game_folder_path(), "/games/veltra");
    // The background check's timer runs only for a valid built-in modpack source.
    ASSERT_EQ(handle->poll_timer != nullptr, default_pack_source().has_value());
    if (handle->poll_timer) {
        EXPECT_TRUE(handle->poll_timer->isActive());
        EXPECT_EQ(handle->poll_timer->interval(), 30'000);
    }
}

// One flag at a time is raised around a tick, which must leave the controller idle. With all three
// lowered, the same call starts a background check.
TEST_F(ControllerWindow, PollTickOnlyWhenIdle) {
    boot_ready();
    struct Case {
        const char* name;
        // A pointer to the window's setter, so that one loop can raise and lower a different flag
        // for each row.
        void (MainWindow::*set)(bool);
    };
    const Case blocked[] = {{"add-on action", &MainWindow::set_addons_busy},
                            {"message dialog", &MainWindow::set_message_visible},
                            {"install-folder chooser", &MainWindow::set_install_folder_visible}};
    for (const auto& c : blocked) {
        (window.*c.set)(true);
        submit_pack_poll(handle);
        (window.*c.set)(false);
        EXPECT_FALSE(handle->busy) << c.name;
    }
    submit_pack_poll(handle);
    ASSERT_TRUE(seen_count(2));
    EXPECT_EQ(runner.seen()[1].kind, OperationKind::PackPoll);
    EXPECT_TRUE(handle->background_check());
    submit_pack_poll(handle);  // busy: the tick does nothing
    finish(ready_outcome("Сборка 2 актуальна.", "Сборка 2 актуальна."));
    // Still boot and one check: the tick that came while busy was neither run nor kept for later.
    EXPECT_EQ(runner.seen().size(), 2u);
    EXPECT_FALSE(handle->background_check());
}

// The state chooses the operation, and the first-install flag matters for some states only: state
// 4 asks for Install without the flag but opens the folder chooser with it, while states 3 and 6
// ignore it. Memory for Play is held between 2 and 16 GB, so 1 becomes 2 and 32 becomes 16.
TEST_F(ControllerWindow, PrimaryRequestByStateAndFlags) {
    struct Case {
        const char* name;
        int state;
        bool first_install;
        int ram_gb;
        QString game_folder;
        std::optional<GameOperation> request;
        QString chooser;  ///< the folder the chooser opens with; empty: it stays closed
    };
    const QString root = QString::fromStdString(root_.path().string());
    const Case cases[] = {
        {"ready", 3, true, 8, {}, GameOperation::play(8), {}},
        {"ready, 1 GB", 3, false, 1, {}, GameOperation::play(2), {}},
        {"ready, 32 GB", 3, false, 32, {}, GameOperation::play(16), {}},
        {"update available", 6, true, 8, {}, GameOperation::of(OperationKind::Update), {}},
        {"game running", 7, false, 8, {}, std::nullopt, {}},
        {"failed", 4, false, 8, {}, GameOperation::of(OperationKind::Install), {}},
        {"paused", 5, false, 8, {}, GameOperation::of(OperationKind::Install), {}},
        {"initial value", 0, false, 8, {}, GameOperation::of(OperationKind::Install), {}},
        {"first install", 1, true, 8, "/srv/veltra", std::nullopt, "/srv/veltra"},
        {"first install, no folder shown", 4, true, 8, {}, std::nullopt, root},
    };
    for (const auto& c : cases) {
        window.set_install_folder_visible(false);
        // A leftover error shows whether opening the chooser clears it; closing the chooser first
        // keeps the previous row from passing for this one.
        window.set_install_folder_error("старая ошибка");
        window.set_primary_state(c.state);
        window.set_client_flag(c.first_install);
        window.set_ram_gb(c.ram_gb);
        window.set_game_folder_path(c.game_folder);
        // Reading the request also opens the chooser as a side effect, so the visibility checks
        // have to follow this call.
        EXPECT_EQ(read_primary_request(window), c.request) << c.name;
        EXPECT_EQ(window.get_install_folder_visible(), !c.chooser.isEmpty()) << c.name;
        if (!c.chooser.isEmpty()) {
            EXPECT_EQ(window.get_install_folder_path(), c.chooser) << c.name;
            EXPECT_EQ(window.get_install_folder_error(), "") << c.name;
        }
    }
}

TEST_F(ControllerWindow, PrimaryButtonPlaysThenStopsAndShowsTheBetaNotice) {
    boot_ready();
    // Differs from the text that boot left, so finding it again after the stop proves that the
    // window returned to what it showed just before Play.
    window.set_status_text("Готово");
    on_primary_action(handle);
    ASSERT_TRUE(seen_count(2));
    EXPECT_EQ(runner.seen()[1], GameOperation::play(8));
    EXPECT_EQ(window.get_primary_state(), client_state::kRunning);
    EXPECT_EQ(window.get_status_text(), "Подготовка…");
    // The same button stops a running operation. No result is handed to the runner here: its wait
    // ends through the cancel signal and yields the cancelled error, which must not open a dialog.
    on_primary_action(handle);
    EXPECT_EQ(window.get_status_text(), "Остановка…");
    EXPECT_FALSE(window.get_game_actions_enabled());
    // A stopped Play gives the window back what it showed before.
    ASSERT_TRUE(wait_until([&] { return !window.get_operation_running(); }));
    EXPECT_EQ(window.get_primary_state(), client_state::kReady);
    EXPECT_EQ(window.get_status_text(), "Готово");
    EXPECT_FALSE(window.get_message_visible());

    // With accounts off, the press ends in a notice instead of a Play request.
    window.set_accounts_enabled(false);
    on_primary_action(handle);
    EXPECT_EQ(window.get_message_title(), "Вход в сетевой beta недоступен");
    EXPECT_TRUE(window.get_message_text().startsWith("Эта beta позволяет скачать и проверить игровые файлы."));
    EXPECT_TRUE(window.get_message_visible());
    window.set_accounts_enabled(true);
    window.set_addons_busy(true);
    on_primary_action(handle);
    window.set_addons_busy(false);
    // Boot and the first Play remain the only requests, so neither the press without accounts nor
    // the one during an add-on action reached the runner.
    EXPECT_EQ(runner.seen().size(), 2u);
}

// A background check does not refuse the user's request but keeps one in handle->pending until the
// check ends. What happens to it after a failed check depends on its kind: Verify still runs, Play
// is dropped.
TEST_F(ControllerWindow, MenuActionsDuringABackgroundCheck) {
    boot_ready();
    submit_pack_poll(handle);
    ASSERT_TRUE(seen_count(2));
    EXPECT_EQ(window.get_primary_state(), client_state::kReady);  // a background check shows nothing
    EXPECT_TRUE(window.get_operation_cancellable());
    struct Case {
        int action;
        std::optional<OperationKind> queued;
    };
    // Actions 0, 2 and 9 leave a waiting request; the rest, including the unknown number 42, must
    // leave the slot empty.
    const Case cases[] = {{0, OperationKind::Verify}, {1, {}}, {2, OperationKind::Updates}, {3, {}}, {4, {}},
                          {5, {}}, {6, {}}, {7, {}}, {8, {}}, {9, OperationKind::Update}, {42, {}}};
    for (const auto& c : cases) {
        // The slot, the cancel flag and the status are reset for each row, since a request or hint
        // left by the previous row would otherwise look like this row's effect.
        handle->pending.reset();
        window.set_operation_cancellable(true);
        window.set_status_text("Minecraft 1.21.1 · NeoForge 21.1.266");
        on_game_menu_action(handle, c.action);
        const auto queued = handle->pending ? std::optional(handle->pending->kind) : std::nullopt;
        EXPECT_EQ(queued, c.queued) << c.action;
        // Compares two truth values: the waiting hint must show exactly when a request was queued.
        EXPECT_EQ(window.get_status_text() == "Операция начнётся после проверки обновлений…", c.queued.has_value())
            << c.action;
    }
    EXPECT_EQ(runner.seen().size(), 2u);

    // One request waits; the second press keeps it. A failed background check still sends it.
    handle->pending.reset();
    window.set_operation_cancellable(true);
    on_game_menu_action(handle, 0);
    // In the ready state this press would ask for Play, but the slot is taken, so Verify stays.
    on_primary_action(handle);
    EXPECT_EQ(handle->pending->kind, OperationKind::Verify);
    // Hands over the result directly, because the fixture's finish() waits for an idle window and
    // here the waiting Verify starts next.
    runner.finish(fail(game_error(GameErrorKind::Network, "Не удалось получить файл по сети: нет связи")));
    ASSERT_TRUE(seen_count(3));
    // A failed background check stays silent even though it ended with an error.
    EXPECT_FALSE(window.get_message_visible());
    EXPECT_EQ(runner.seen()[2].kind, OperationKind::Verify);
    finish(ready_outcome("Все управляемые игровые файлы прошли проверку."));

    // A queued Play is dropped when the check fails.
    submit_pack_poll(handle);
    ASSERT_TRUE(seen_count(4));
    on_primary_action(handle);
    EXPECT_EQ(handle->pending->kind, OperationKind::Play);
    finish(fail(game_error(GameErrorKind::Network, "Не удалось получить файл по сети: нет связи")));
    EXPECT_FALSE(handle->busy);
    EXPECT_FALSE(handle->pending);
    // One more pass over the events gives a Play that was wrongly kept the chance to start before
    // the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(runner.seen().size(), 4u);
}

// Follows the chooser through its three ends: refused while another operation runs, accepted and
// closed, and opened again when the install rejects the folder.
TEST_F(ControllerWindow, InstallFolderChooser) {
    boot_ready();
    // Boot ended with a ready client, so the state and the flag of a first install are set by
    // hand.
    window.set_primary_state(client_state::kNotInstalled);
    window.set_client_flag(true);
    on_primary_action(handle);
    EXPECT_TRUE(window.get_install_folder_visible());
    // Opening the chooser sends nothing; the install request comes with the confirmation.
    EXPECT_EQ(runner.seen().size(), 1u);
    // While a foreground operation runs the chooser stays open with a hint.
    on_game_menu_action(handle, 0);
    ASSERT_TRUE(seen_count(2));
    window.set_install_folder_visible(true);
    on_install_folder_confirmed(handle);
    EXPECT_EQ(window.get_install_folder_error(), "Дождитесь завершения текущей операции.");
    EXPECT_TRUE(window.get_install_folder_visible());
    finish(ready_outcome());
    window.set_install_folder_path("/srv/veltra");
    window.set_install_folder_visible(true);
    on_install_folder_confirmed(handle);
    EXPECT_FALSE(window.get_install_folder_visible());
    ASSERT_TRUE(seen_count(3));
    // The request carries the path typed in the chooser, not the root the controller was started
    // with.
    EXPECT_EQ(runner.seen()[2], GameOperation::install_into("/srv/veltra"));
    // The folder was not taken: the chooser opens again with the message, no dialog.
    finish(fail(game_error(GameErrorKind::Invalid, "По выбранному пути находится файл, а не папка.")));
    EXPECT_TRUE(window.get_install_folder_visible());
    EXPECT_EQ(window.get_install_folder_error(), "По выбранному пути находится файл, а не папка.");
    EXPECT_FALSE(window.get_message_visible());
    // The flag still marks a first install, so the next press of the primary button asks for a
    // folder again.
    EXPECT_TRUE(window.get_client_flag());
}

// Bypasses the runner: evaluate_operation turns a result into a report and apply_operation_result
// shows it. The rows therefore pin down how both together treat state, texts, dialog, page and
// window restoring.
TEST_F(ControllerWindow, ResultsInTheWindow) {
    boot_ready();
    const GameRoot root = root_.path();
    const auto error = [](GameErrorKind kind, std::string text) {
        return GameResult<OperationOutcome>(fail(game_error(kind, std::move(text))));
    };
    struct Case {
        const char* name;
        OperationKind kind;
        GameResult<OperationOutcome> result;
        bool folder_changed;
        int state;
        QString status;
        QString title;
        QString message;
        bool dialog;
        int page;
        QString result_line;
        int restored;
    };
    const QString cancelled = "Операция отменена. Загруженные части сохранены.";
    const QString failed = "Не удалось завершить операцию";
    const QString ready = "Minecraft 1.21.1 · NeoForge 21.1.266";
    // An auth failure of Play returns to state 3, opens a dialog and restores the window once. A
    // damaged file sets state 4 and switches to page 1 without a dialog. Busy keeps state 3 and
    // the old status but does open a dialog, and a cancelled install ends in state 5 with no
    // dialog.
    const Case cases[] = {
        {"cancelled install", OperationKind::Install, fail(cancelled_error()), false, 5, "Установка приостановлена",
         failed, cancelled, false, 0, "", 0},
        {"play refused by the auth service", OperationKind::Play,
         error(GameErrorKind::AuthService, "Сервер авторизации не ответил."), false, 3, "Готово",
         "Сервер авторизации недоступен", "Сервер авторизации не ответил.", true, 0, "Сборка 1", 1},
        {"damaged file", OperationKind::Verify, error(GameErrorKind::Integrity, "Требуется восстановление файла: a"),
         false, 4, failed, failed, "Требуется восстановление файла: a", false, 1, "", 0},
        {"busy clean keeps the state", OperationKind::Clean, error(GameErrorKind::Busy, "Игровые файлы заняты."), false,
         3, "Готово", failed, "Игровые файлы заняты.", true, 0, "Сборка 1", 0},
        {"pack notice is the notice", OperationKind::Updates, ready_outcome("Сборка 2 актуальна.", "Сборка 2 актуальна."),
         false, 3, ready, "старый заголовок", "старое", false, 0, "Сборка 2 актуальна.", 0},
        {"verify notice", OperationKind::Verify, ready_outcome("Все управляемые игровые файлы прошли проверку."), false,
         3, ready, "старый заголовок", "Все управляемые игровые файлы прошли проверку.", false, 0, "Сборка 1", 0},
        {"background check closes the dialog", OperationKind::PackPoll, ready_outcome("Сборка 2 установлена.", "Сборка 2 установлена."),
         false, 3, ready, "старый заголовок", "старое", false, 0, "Сборка 2 установлена.", 0},
        {"new folder clears the result line", OperationKind::Apply, ready_outcome(), true, 3, ready, "старый заголовок",
         "", false, 0, "", 0},
    };
    for (const auto& c : cases) {
        // The fields start with recognisable old values, so a row can tell a text that was left
        // alone from one that was replaced or emptied.
        window.set_primary_state(3);
        window.set_status_text("Готово");
        window.set_message_title("старый заголовок");
        window.set_message_text("старое");
        window.set_message_visible(true);
        window.set_current_page(0);
        window.set_operation_result_text("Сборка 1");
        restored = 0;
        const bool background = c.kind == OperationKind::PackPoll;
        // State 3 and "Готово" are passed as what the window showed before the operation; the rows
        // that keep the state get exactly these back.
        const auto report = evaluate_operation({GameOperation::of(c.kind), 3, "Готово"}, c.result, root,
                                               c.folder_changed, background);
        apply_operation_result(handle, window, report);
        EXPECT_EQ(window.get_primary_state(), c.state) << c.name;
        EXPECT_EQ(window.get_status_text(), c.status) << c.name;
        EXPECT_EQ(window.get_message_title(), c.title) << c.name;
        EXPECT_EQ(window.get_message_text(), c.message) << c.name;
        EXPECT_EQ(window.get_message_visible(), c.dialog) << c.name;
        EXPECT_EQ(window.get_current_page(), c.page) << c.name;
        EXPECT_EQ(window.get_operation_result_text(), c.result_line) << c.name;
        EXPECT_EQ(restored, c.restored) << c.name;
        EXPECT_FALSE(window.get_operation_running()) << c.name;
        EXPECT_TRUE(window.get_client_flag()) << c.name;  // nothing is installed in the root
    }
    // The add-ons page is reloaded after an operation unless an add-on action runs.
    window.set_current_page(3);
    apply_operation_result(handle, window, evaluate_operation({GameOperation::of(OperationKind::Logs), 3, ""},
                                                              ready_outcome(), root, false, false));
    // The rows above ended on page 0 or 1 and caused no reload, so this first one comes from page
    // 3.
    EXPECT_EQ(refreshes, 1);
    window.set_addons_busy(true);
    apply_operation_result(handle, window, evaluate_operation({GameOperation::of(OperationKind::Logs), 3, ""},
                                                              ready_outcome(), root, false, false));
    // Unchanged, as the reload is skipped while an add-on action is running.
    EXPECT_EQ(refreshes, 1);
}

/// Counts the queued closures the UI thread runs.
class QueuedCalls : public QObject {
public:
    // Qt delivers a queued call as a MetaCall event, and a filter on the application object sees
    // the events of the main thread's objects. The base class returns false, so the event still
    // reaches its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

// Four threads send 500 reports each and one more follows, 2001 in all, while the UI thread
// handles no events. A single queued closure must cover them and show the newest report.
TEST_F(ControllerWindow, ABurstOfReportsCostsOneClosure) {
    boot_ready();
    QueuedCalls calls;
    QCoreApplication::instance()->installEventFilter(&calls);
    std::atomic<bool> background{false};
    const auto reporter = make_progress_reporter(&window, &background, false);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&reporter, t] {
            for (int i = 0; i < 500; ++i) reporter(status_update("Загрузка " + std::to_string(t), std::to_string(i)));
        });
    }
    // Destroying a jthread joins it, so the burst is over before the last report is sent and that
    // one is certain to be the newest.
    threads.clear();
    ProgressUpdate last = status_update("Библиотеки");
    last.determinate = true;
    // 10,485,760 bytes are 10 × 1024 × 1024 and the amount done is half of that, which gives
    // "5.0/10.0 МБ" and a progress of 0.5.
    last.total = 10'485'760;
    last.done = 5'242'880;
    last.files_done = 3;
    last.files_total = 10;
    reporter(last);
    QCoreApplication::processEvents();
    // Taken off before the checks, so that later events no longer change the count.
    QCoreApplication::instance()->removeEventFilter(&calls);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(window.get_status_text(), "Библиотеки");
    EXPECT_EQ(window.get_operation_detail(), "3/10 файлов · 5.0/10.0 МБ");
    EXPECT_FLOAT_EQ(window.get_operation_progress(), 0.5F);
}

// A background check stays invisible while it merely looks for updates. Its first download report
// clears the shared flag and turns it into a visible operation. The second half covers the two
// texts that say the game is running.
TEST_F(ControllerWindow, BackgroundReportsAndTheGameTexts) {
    boot_ready();
    std::atomic<bool> background{true};
    const auto poll = make_progress_reporter(&window, &background, true);
    poll(status_update("Проверка обновлений модпака"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(background);
    EXPECT_EQ(window.get_primary_state(), client_state::kReady);
    EXPECT_EQ(window.get_status_text(), "Minecraft 1.21.1 · NeoForge 21.1.266");
    // Raised by hand so that the check below shows the download report switching cancellation off.
    window.set_operation_cancellable(true);
    poll(status_update("Загрузка модпака"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(background);
    EXPECT_EQ(window.get_primary_state(), client_state::kRunning);
    EXPECT_FALSE(window.get_operation_cancellable());
    EXPECT_EQ(window.get_status_text(), "Загрузка модпака");

    const auto play = make_progress_reporter(&window, &background, false);
    play(status_update("Minecraft уже работает", "PID 4242"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.get_primary_state(), client_state::kGameRunning);
    EXPECT_EQ(window.get_operation_detail(), "PID 4242");
    // A game that was already running changes the state but does not count as started; only the
    // report of a fresh start calls the callback.
    EXPECT_EQ(started, 0);
    window.set_game_actions_enabled(true);
    play(status_update("Minecraft запущен"));
    QCoreApplication::processEvents();
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(window.get_game_actions_enabled());
}

// The two update phases block differently: while checking, Play is dropped but Verify from the
// menu still runs; with update state 4, both the menu action and the background check are dropped.
TEST_F(ControllerWindow, DroppedWhileTheLauncherUpdates) {
    boot_ready();
    window.set_update_checking(true);
    on_primary_action(handle);
    EXPECT_FALSE(handle->busy);
    on_game_menu_action(handle, 0);
    ASSERT_TRUE(seen_count(2));
    finish(ready_outcome());
    window.set_update_checking(false);
    window.set_update_state(4);
    on_game_menu_action(handle, 0);
    submit_pack_poll(handle);
    EXPECT_FALSE(handle->busy);
    // Boot and the single Verify: nothing that was dropped was kept and sent later.
    EXPECT_EQ(runner.seen().size(), 2u);
}

}  // namespace window_side_test
}  // namespace veltra::game_ui
