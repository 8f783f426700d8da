// Progress and results in the window: reports from any thread coalesced into one queued
// closure per request, the game texts shown at once, and the end of each operation.

#include "game_ui/controller_window.h"
#include "window/post.h"

namespace veltra::game_ui {
namespace {

namespace client_state = game::client_state;
using game::FirstInstall;
using game::GameError;
using game::GameErrorKind;
using game::GameOperation;
using game::OperationKind;
using game::OperationOutcome;
using game::OperationReport;
using game::ProgressReporter;
using game::ProgressUpdate;
using game::error_route;
using game::progress_detail_line;
using game::progress_fraction;
using window::MainWindow;

/// The newest report of one request not yet shown.
struct LatestProgress {
    // Guards update, which the reporting thread fills and the UI thread empties.
    std::mutex mutex;
    // Empty means the next report must post a closure; a value means one was already posted and
    // will show whatever stands here when it runs.
    std::optional<ProgressUpdate> update;
};

// Kinds whose failure wipes the result line left by an earlier operation; for other kinds only an
// integrity error does.
bool clears_result_line(OperationKind kind) {
    return kind == OperationKind::PackPoll || kind == OperationKind::Install || kind == OperationKind::InstallInto ||
           kind == OperationKind::Repair || kind == OperationKind::Update;
}

// Requests still sent after the check they waited for failed in the background. Other kinds need a
// successful check, so a queued Play or Install is dropped.
bool survives_failed_background_check(OperationKind kind) {
    return kind == OperationKind::InstallInto || kind == OperationKind::Verify || kind == OperationKind::Updates ||
           kind == OperationKind::Update;
}

QString text_of(const std::string& text) { return QString::fromStdString(text); }

// A game found already running and a fresh launch look the same in the window; only the launch
// (started) fires the game-started callback.
void show_game_running(MainWindow& window, const ProgressUpdate& update, bool started) {
    window.set_primary_state(client_state::kGameRunning);
    window.set_game_actions_enabled(false);
    write_progress(window, update);
    if (started) window.invoke_game_started();
}

void apply_success(MainWindow& window, const OperationReport& report, const OperationOutcome& outcome) {
    window.set_primary_state(outcome.client_state);
    window.set_status_text(text_of(outcome.status_text));
    if (outcome.refreshed) {
        window.set_game_folder_path(text_of(outcome.game_folder_text));
        // Without a Java path the field is emptied, so the old path does not linger.
        window.set_java_path(text_of(outcome.java_text.value_or(std::string())));
    }
    if (outcome.pack_notice && !outcome.pack_notice->empty()) {
        window.set_operation_result_text(text_of(*outcome.pack_notice));
    }
    // A notice equal to the pack notice is not repeated in the message. A pack poll leaves the
    // message text alone as well.
    const bool notice_is_pack_notice = outcome.pack_notice && *outcome.pack_notice == outcome.notice;
    if (!report.pack_poll && !notice_is_pack_notice) window.set_message_text(text_of(outcome.notice));
}

void apply_failure(MainWindow& window, const OperationReport& report, const GameError& error) {
    if (report.folder_texts) {
        window.set_game_folder_path(text_of(report.folder_texts->first));
        window.set_java_path(text_of(report.folder_texts->second));
    }
    const bool cancelled = error.kind == GameErrorKind::Cancelled;
    // Puts back the state and status that submit_operation saved in the request before it wrote
    // the running ones.
    if (report.keep_previous) {
        window.set_primary_state(report.request.previous_state);
        window.set_status_text(text_of(report.request.previous_status));
    } else {
        window.set_primary_state(cancelled ? client_state::kPaused : client_state::kFailed);
        window.set_status_text(cancelled ? QStringLiteral("Установка приостановлена")
                                         : QStringLiteral("Не удалось завершить операцию"));
    }
    window.set_message_title(text_of(std::string(error_route(error.kind).title)));
    // The chosen folder was refused: the error goes into the chooser, which is shown again because
    // on_install_folder_confirmed hid it when the request went out. The return leaves the message
    // text and result line untouched.
    if (report.folder_not_adopted) {
        window.set_install_folder_error(text_of(error.message));
        window.set_install_folder_visible(true);
        return;
    }
    // A check cancelled before it showed anything ends without a message.
    if (cancelled && report.stayed_background) return;
    if (!report.keep_previous &&
        (error.kind == GameErrorKind::Integrity || clears_result_line(report.request.operation.kind))) {
        window.set_operation_result_text(QString());
    }
    window.set_message_text(text_of(error.message));
}

}  // namespace

void write_progress(MainWindow& window, const ProgressUpdate& update) {
    window.set_status_text(text_of(update.status));
    window.set_operation_progress(progress_fraction(update));
    window.set_operation_detail(text_of(progress_detail_line(update)));
}

// Copies of the returned reporter share one LatestProgress, and the shared_ptr keeps it alive for
// a closure that runs after the reporter is gone. background_check is a raw pointer, used for pack
// polls only, and must outlive the reporter.
ProgressReporter make_progress_reporter(QPointer<MainWindow> window, std::atomic<bool>* background_check,
                                        bool pack_poll) {
    auto latest = std::make_shared<LatestProgress>();
    return [window = std::move(window), background_check, pack_poll, latest](const ProgressUpdate& update) {
        // These two texts skip the shared slot because they also change the primary state, and a
        // later report could replace them there. They are matched exactly, so rewording them at
        // the sender means rewording them here.
        if (update.status == "Minecraft уже работает" || update.status == "Minecraft запущен") {
            const bool started = update.status == "Minecraft запущен";
            window::post_to_window(window, [update, started](MainWindow& target) {
                show_game_running(target, update, started);
            });
            return;
        }
        // The poll's opening status stays hidden and keeps it a background check. The first other
        // report clears the flag at once, before its closure runs, so a click in between is no
        // longer queued behind the check.
        if (pack_poll && update.status == "Проверка обновлений модпака") return;
        if (pack_poll) background_check->store(false);
        bool was_empty = false;
        {
            // If reports A, B and C arrive before the UI thread gets to run, A posts the closure,
            // B and C only replace the value, and the closure shows C. It leaves the slot empty,
            // so D posts a new one.
            std::lock_guard lock(latest->mutex);
            was_empty = !latest->update.has_value();
            latest->update = update;
        }
        if (!was_empty) return;  // the queued closure shows this newer report
        window::post_to_window(window, [latest, surfaced = pack_poll](MainWindow& target) {
            std::optional<ProgressUpdate> shown;
            {
                // The report is taken out under the lock and drawn after its release, so a
                // reporting thread does not wait for the widgets.
                std::lock_guard lock(latest->mutex);
                shown.swap(latest->update);
            }
            if (!shown) return;
            // submit_operation left the primary state alone for a poll, so a poll with something
            // to show takes on the running look here.
            if (surfaced) {
                target.set_operation_cancellable(false);
                target.set_primary_state(client_state::kRunning);
            }
            write_progress(target, *shown);
        });
    };
}

void apply_operation_result(const ControllerHandle& handle, MainWindow& window, const OperationReport& report) {
    window.set_operation_running(false);
    window.set_operation_cancellable(false);
    window.set_game_actions_enabled(true);
    window.set_operation_detail(QString());
    window.set_operation_progress(0.0F);
    const OperationKind kind = report.request.operation.kind;
    // While the client flag is set, the primary button opens the folder chooser. A folder that was
    // not adopted therefore keeps it set, and Unknown leaves it as it was.
    if (kind == OperationKind::InstallInto) {
        window.set_client_flag(report.folder_not_adopted);
    } else if (report.first_install != FirstInstall::Unknown) {
        window.set_client_flag(report.first_install == FirstInstall::Yes);
    }
    if (report.folder_changed) window.set_operation_result_text(QString());
    if (report.result) {
        apply_success(window, report, *report.result);
    } else {
        apply_failure(window, report, report.result.error());
    }
    if (report.open_settings) window.set_current_page(1);
    window.set_message_visible(report.open_notice && !report.folder_not_adopted);
    if (!report.succeeded && report.open_notice && kind == OperationKind::Play) window.invoke_restore_window();

    // Both flags must drop before the waiting request goes out, since submit_operation returns at
    // once while busy is set.
    handle->busy.store(false);
    handle->background_check().store(false);
    std::optional<GameOperation> waiting;
    {
        // The slot is emptied even when the request is then dropped; otherwise queue_operation
        // would refuse the next one.
        std::lock_guard lock(handle->pending_mutex);
        waiting.swap(handle->pending);
    }
    bool submitted = false;
    if (waiting && (report.succeeded || (report.stayed_background && survives_failed_background_check(waiting->kind)))) {
        submit_operation(handle, std::move(*waiting));
        submitted = true;
    }
    // The refresh is skipped when a waiting request was just submitted or the add-ons side is
    // occupied.
    if (!submitted && window.get_current_page() == 3 && !window.get_addons_busy() &&
        window.get_addons_upload_kind().isEmpty()) {
        window.invoke_addons_action(QStringLiteral("refresh"), QString());
    }
}

// Unlike apply_operation_result, this leaves the game actions disabled and touches neither busy
// nor the pending slot; submit_operation resets busy itself before calling it.
void show_operation_error(const ControllerHandle& handle, std::string text) {
    window::post_to_window(handle->window, [text = std::move(text)](MainWindow& window) {
        window.set_message_text(text_of(text));
        window.set_primary_state(client_state::kFailed);
        window.set_operation_cancellable(false);
        window.set_operation_running(false);
        window.set_game_actions_enabled(false);
    });
}

}  // namespace veltra::game_ui
