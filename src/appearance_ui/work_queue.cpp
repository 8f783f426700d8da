/*
 * Runs add-on work away from the UI thread, one import or action worker at a time, with the page's
 * busy flag as the gate: it is set before a thread starts and cleared on the UI thread once the
 * result is posted back. A requested file makes two trips. The import worker copies it to the
 * cache and its job joins the install queue, then pump_addon_queue gives that job to an action
 * worker. Finished workers lead back to the pump, directly or through a 250 ms timer when the game
 * files are not free. The queues, lists and selection are shared through AddonsState under its
 * mutex.
 */
#include "appearance_ui/work_queue.h"

#include <QTimer>

#include "appearance/install.h"
#include "appearance_ui/addon_lists.h"
#include "game/files/folder.h"
#include "game/files/paths.h"
#include "window/post.h"

namespace veltra::appearance_ui {

namespace fs = std::filesystem;
using appearance::ActionOutcome;
using appearance::AppearanceAction;

namespace {

constexpr const char* kWaitForGameFiles = "Дождитесь окончания работы с игровыми файлами.";

/// A worker the system refused: the page is free again and shows the system's text, as it
/// shows a failed action's message; the work it held is dropped. UI thread.
void refused_worker(window::MainWindow& window, const std::error_code& refused) {
    window.set_addons_busy(false);
    show_addons_outcome(window, QString::fromStdString(refused.message()));
}

/// What an action worker reports back.
struct AddonWorkReport {
    bool apply_selection = false;
    // The selection's generation when the action started, compared with the current one on return.
    std::uint64_t selection_generation = 0;
    // Travels with the worker so that the cached copy outlives the run and can be queued again if
    // the game files were busy.
    InstallJobPtr job;
    /// A failure before or instead of the run.
    std::optional<game::GameError> failure;
    // The folder the worker really used; a replace question keeps it as the expected folder for
    // the second run.
    fs::path game_folder;
    game::GameResult<appearance::AppearanceOverview> reloaded = fail(game::GameError{});
    std::shared_ptr<const platform::UniqueFd> picture_folder;
    std::optional<ActionOutcome> outcome;  // nothing: a refresh
    std::optional<std::string> catalog_message;
};

bool is_busy_failure(const ActionOutcome& outcome) {
    const auto* error = std::get_if<game::GameError>(&outcome);
    return error != nullptr && error->kind == game::GameErrorKind::Busy;
}

void apply_import_result(const Context& context, window::MainWindow& window, game::GameResult<InstallJobPtr> result) {
    // Cleared before the pump below, which starts nothing while the page is busy.
    window.set_addons_busy(false);
    if (!result) {
        show_addons_outcome(window, QString::fromStdString(result.error().message));
    } else {
        std::lock_guard lock(context.state->mutex);
        context.state->install_queue.push_back(std::move(*result));
    }
    pump_addon_queue(context);
}

void addon_import_worker(Context context, ImportJob job) {
    // Run as a lambda so that each failure can return early and still reach the post below.
    // Without that post the busy flag would stay set and the queues would stop.
    game::GameResult<InstallJobPtr> result = [&]() -> game::GameResult<InstallJobPtr> {
        auto folder = check_game_folder_unchanged(job.expected_game_folder);
        if (!folder) return fail(folder.error());
        // The install later reads this copy, so it does not depend on the user's file staying in
        // place while the job waits.
        auto copy = appearance::copy_import_to_cache(*folder, job.source_path, job.kind);
        if (!copy) return fail(copy.error());
        return std::make_shared<InstallJob>(*folder, std::move(*copy), job.kind);
    }();
    window::post_to_window(context.window, [context, result = std::move(result)](window::MainWindow& window) mutable {
        apply_import_result(context, window, std::move(result));
    });
}

void apply_action_result(const Context& context, window::MainWindow& window, AddonWorkReport report) {
    AddonsState& state = *context.state;
    {
        std::unique_lock lock(state.mutex);
        window.set_addons_busy(false);
        if (report.failure) {
            // A busy failure with a job is not shown: the job returns to the front, keeping its
            // turn, and is tried again later.
            if (report.failure->kind == game::GameErrorKind::Busy && report.job) {
                state.install_queue.push_front(std::move(report.job));
                // schedule_addon_retry locks the same mutex, so it must be released first.
                lock.unlock();
                schedule_addon_retry(context);
                return;
            }
            show_addons_outcome(window, QString::fromStdString(report.failure->message));
        } else {
            state.picture_folder = std::move(report.picture_folder);
            // When the reload failed along with the action, the old lists stay and only the
            // action's error is shown below.
            if (report.reloaded) {
                state.items = std::move(report.reloaded->items);
                state.notes = std::move(report.reloaded->notes);
                // Search documents and hits are derived from the items, so both are rebuilt for
                // the new ones with the query as it stands now, not as it was when the worker
                // started.
                state.search_documents.clear();
                for (const auto& item : state.items) state.search_documents.push_back(appearance::build_search_document(item));
                state.visible = appearance::sort_search_hits(
                    state.search_query, appearance::collect_search_hits(state.search_query, state.search_documents));
                const bool failed = report.outcome && std::holds_alternative<game::GameError>(*report.outcome);
                // Clears only the selection the action was started with. If it began at generation
                // 7 and the user toggled a row meanwhile, the state is at 8 and the new selection
                // stays. A failed action keeps it too, ready for another try.
                if (report.apply_selection && !failed && state.selection_generation == report.selection_generation) {
                    state.selection.clear();
                }
                build_addon_lists(window, state);
            }
            // No outcome means a refresh. A missing catalog message becomes an empty text, which
            // takes the place of the progress line.
            if (!report.outcome) {
                show_addons_outcome(window, QString::fromStdString(report.catalog_message.value_or("")));
            } else if (const auto* error = std::get_if<game::GameError>(&*report.outcome)) {
                show_addons_outcome(window, QString::fromStdString(error->message));
            } else if (const auto* done = std::get_if<appearance::Done>(&*report.outcome)) {
                show_addons_outcome(window, QString::fromStdString(done->text));
            } else {
                const auto& replace = std::get<appearance::ReplaceRequired>(*report.outcome);
                // An earlier import still awaiting its answer is overwritten next, so its job is
                // handed to discard_job first.
                if (state.pending_import) discard_job(*context.workers, std::move(state.pending_import->job));
                // The job moves into the pending import, which keeps the cached copy for the
                // second run and leaves report.job null for the discard below.
                state.pending_import = PendingImport{report.game_folder, replace.path, replace.catalog_id,
                                                     std::move(report.job), replace.kind};
                // This text is also the gate: while it is set, the pump starts no queued install.
                window.set_addons_upload_kind(QStringLiteral("В игровом каталоге уже есть «") +
                                              QString::fromStdString(replace.existing_name) +
                                              QStringLiteral("». Заменить этот файл?"));
                window.set_addons_status_text(QString());
            }
        }
    }
    // Reached with a job whose run is over, whether it succeeded or failed. It is dropped through
    // a worker because destroying it deletes the cached copy.
    if (report.job) discard_job(*context.workers, std::move(report.job));
    pump_addon_queue(context);
}

void addon_action_worker(Context context, std::optional<AppearanceAction> action, std::optional<fs::path> expected,
                         AddonWorkReport report) {
    // The early returns leave only this lambda, so the report is posted in every case and the busy
    // flag gets cleared.
    [&] {
        auto folder = check_game_folder_unchanged(expected);
        if (!folder) {
            report.failure = folder.error();
            return;
        }
        report.game_folder = *folder;
        if (action) {
            ActionOutcome outcome = appearance::run_appearance_action(*folder, *action);
            // Only a job can be queued again, so only then does a busy outcome become a failure
            // that skips the reload. An action without a job keeps it as an ordinary outcome and
            // its text is shown.
            if (is_busy_failure(outcome) && report.job) {
                report.failure = std::get<game::GameError>(outcome);
                return;
            }
            report.outcome = std::move(outcome);
        } else {
            // Fetched before the reload below, so that the reload runs after the catalog has been
            // refreshed.
            report.catalog_message = appearance::refresh_catalog(*folder, context.services->catalog);
        }
        report.reloaded = appearance::reload_addons_state(*folder);
        if (auto pictures = appearance::open_catalog_images(*folder)) {
            report.picture_folder =
                std::make_shared<const platform::UniqueFd>(std::move(*pictures));
        }
        const bool action_failed = report.outcome && std::holds_alternative<game::GameError>(*report.outcome);
        // A reload error is reported only if the action itself did not fail; otherwise it would
        // hide the action's own message.
        if (!report.reloaded && !action_failed) report.failure = report.reloaded.error();
    }();
    window::post_to_window(context.window, [context, report = std::move(report)](window::MainWindow& window) mutable {
        apply_action_result(context, window, std::move(report));
    });
}

}  // namespace

void WorkerList::join_all() {
    std::vector<Worker> taken;
    {
        std::lock_guard lock(mutex_);
        // The list is taken whole and joined with the mutex released, so a slow worker does not
        // keep it locked. A thread added after the swap is not joined by this call.
        taken.swap(workers_);
    }
    for (Worker& worker : taken) worker.thread.join();
}

void discard_job(WorkerList& workers, InstallJobPtr job) {
    if (!job) return;
    // Refused a thread, the job goes here and now, on the calling thread.
    (void)workers.start([job = std::move(job)]() mutable { job.reset(); });
}

bool game_files_in_use(const window::MainWindow& window) {
    // A running operation that can still be cancelled does not count as using the files.
    return (window.get_operation_running() && !window.get_operation_cancellable()) || window.get_primary_state() == 7;
}

AddonKind current_category(const window::MainWindow& window) {
    // The mods flag is tested first, so it wins if both are set.
    if (window.get_addons_show_installed()) return AddonKind::Mod;
    if (window.get_addons_show_not_installed()) return AddonKind::Shader;
    return AddonKind::Resource;
}

game::GameResult<fs::path> check_game_folder_unchanged(const std::optional<fs::path>& expected) {
    // Loaded anew on each call, so a folder changed while the work was queued is noticed. Without
    // an expected folder, any that loads is accepted.
    auto folder = game::load_game_location();
    if (!folder) return fail(folder.error());
    // Component by component: separators and "." pieces do not count, ".." does (where it
    // leads depends on the links before it, so "/srv/lnk/../veltra" is another folder).
    if (expected && game::normal_path_form(*expected) != game::normal_path_form(*folder)) {
        return fail(game::game_error(game::GameErrorKind::Invalid, "Игровая папка изменилась. Выберите ZIP повторно."));
    }
    return folder;
}

// Takes one step: starts at most one worker, and relies on its result handler to call again for
// the rest. Imports go before installs and may run while the game files are in use, since they
// only copy into the cache.
void pump_addon_queue(const Context& context) {
    window::MainWindow* window = context.window.data();
    if (window == nullptr) return;
    AddonsState& state = *context.state;
    bool waiting = false;
    {
        std::lock_guard lock(state.mutex);
        waiting = !state.import_queue.empty() || !state.install_queue.empty() ||
                  (state.pending_import && state.pending_import->job);
    }
    // Set before the busy check so that the window learns of waiting work even while a worker
    // runs. An import held by an open replace question counts as waiting.
    window->set_addons_restart_needed(waiting);
    if (window->get_addons_busy()) return;
    std::optional<ImportJob> import;
    {
        std::lock_guard lock(state.mutex);
        if (!state.import_queue.empty()) {
            import = std::move(state.import_queue.front());
            state.import_queue.pop_front();
        }
    }
    if (import) {
        window->set_addons_busy(true);
        const auto started = context.workers->start(
            [context, job = std::move(*import)]() mutable { addon_import_worker(context, std::move(job)); });
        if (!started) refused_worker(*window, started.error());
        return;
    }
    // An install writes game files, so it waits for them and for any open question. The retry arms
    // itself only if an install is really queued.
    if (game_files_in_use(*window) || !window->get_addons_upload_kind().isEmpty() || window->get_addons_input_blocked()) {
        schedule_addon_retry(context);
        return;
    }
    InstallJobPtr job;
    {
        std::lock_guard lock(state.mutex);
        if (state.install_queue.empty()) return;
        job = std::move(state.install_queue.front());
        state.install_queue.pop_front();
    }
    // The action and the folder are read before the job is moved away. The action names the copy
    // by path only, so the job must travel along to keep that file alive.
    AppearanceAction action = appearance::ImportLocalFile{job->copy.path(), job->replace, job->kind};
    const fs::path folder = job->game_folder;
    start_addon_action(context, std::move(action), folder, std::move(job));
}

void start_addon_action(const Context& context, std::optional<AppearanceAction> action, std::optional<fs::path> expected,
                        InstallJobPtr job) {
    window::MainWindow* window = context.window.data();
    if (window == nullptr) return;
    if (window->get_addons_busy() || (action && game_files_in_use(*window))) {
        // Work without a job is refused with a message, and the user has to ask again; a job goes
        // back to the front of the queue and is retried.
        if (!job) {
            show_addons_outcome(*window, QString::fromUtf8(kWaitForGameFiles));
            return;
        }
        {
            std::lock_guard lock(context.state->mutex);
            context.state->install_queue.push_front(std::move(job));
        }
        schedule_addon_retry(context);
        return;
    }
    // Set on the UI thread before the worker exists, so a second call arriving before the result
    // is refused.
    window->set_addons_busy(true);
    AddonWorkReport report;
    report.job = std::move(job);
    report.apply_selection = action && std::holds_alternative<appearance::ApplySelection>(*action);
    if (report.apply_selection) {
        std::lock_guard lock(context.state->mutex);
        // Remembered so that apply_action_result can tell whether the selection was touched during
        // the run.
        report.selection_generation = context.state->selection_generation;
        window->set_addons_status_text(QStringLiteral("Выполняем выбранное действие…"));
    } else {
        window->set_addons_status_text(QStringLiteral("Проверяем файлы…"));
    }
    const auto started = context.workers->start(
        [context, action = std::move(action), expected = std::move(expected), report = std::move(report)]() mutable {
            addon_action_worker(context, std::move(action), std::move(expected), std::move(report));
        });
    if (!started) refused_worker(*window, started.error());
}

void schedule_addon_retry(const Context& context) {
    window::MainWindow* window = context.window.data();
    if (window == nullptr) return;
    {
        std::lock_guard lock(context.state->mutex);
        // One timer at a time, however many callers ask. Queued imports need none: only the busy
        // flag holds them back, and the worker's result pumps again.
        if (context.state->retry_armed || context.state->install_queue.empty()) return;
        context.state->retry_armed = true;
    }
    // The window is the timer's context object, so Qt drops the call if the window is destroyed
    // first.
    QTimer::singleShot(250, window, [context] {
        {
            std::lock_guard lock(context.state->mutex);
            // Cleared before the pump, so that the pump can arm the next retry if the files are
            // still in use.
            context.state->retry_armed = false;
        }
        pump_addon_queue(context);
    });
}

AppearanceHandle setup_appearance_ui(window::MainWindow& window, AppearanceServices services) {
    // The cancel signal is copied here because services is moved away in the next statement.
    AppearanceHandle handle{std::make_shared<AddonsState>(), std::make_shared<WorkerList>(), services.catalog.cancel};
    // Both callbacks hold copies of this context. Its QPointer does not own the window, so the
    // window storing the callbacks creates no ownership cycle.
    const Context context{QPointer<window::MainWindow>(&window), handle.state, handle.workers,
                          std::make_shared<const AppearanceServices>(std::move(services))};
    window.on_addons_action([context](const QString& action, const QString& argument) {
        on_addons_action(context, action, argument);
    });
    window.on_addons_request([context](const QString& path) { on_addons_request(context, path); });
    return handle;
}

void stop_appearance_workers(AppearanceHandle& appearance) {
    // Cancelled before the join, so that a worker in a catalog transfer can end early instead of
    // being waited out.
    appearance.shutdown.request_cancel();
    if (appearance.workers) appearance.workers->join_all();
    if (appearance.state) {
        std::lock_guard lock(appearance.state->mutex);
        appearance.state->import_queue.clear();
        appearance.state->install_queue.clear();  // the jobs delete their copies
        appearance.state->pending_import.reset();
    }
    // The first join took only the threads listed at that moment; this one catches any started
    // since.
    if (appearance.workers) appearance.workers->join_all();
}

}  // namespace veltra::appearance_ui
