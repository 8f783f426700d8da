/*
 * Serves game requests one after another on a dedicated thread and works out what the window
 * should show when each ends. send() puts a request on queue_, receive() hands it to run_loop(),
 * which runs it through hooks_.run, turns the result into a report with evaluate_operation(), logs
 * it and passes it to hooks_.finished. queue_mutex_ guards queue_ and closed_, cancel_mutex_
 * guards cancel_writer_; where both are held, queue_mutex_ comes first. The game root lives in
 * run_loop(), so a folder adopted by one request serves the following ones.
 */
#include "game/controller/controller.h"

#include <nlohmann/json.hpp>

#include "game/diagnostics.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"
#include "platform/thread_start.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// For these kinds the report keeps the previous state after success and failure alike, since
// evaluate_operation tests the kind without looking at the result.
bool keeps_previous_state(OperationKind kind) {
    return kind == OperationKind::Updates || kind == OperationKind::GameFolder || kind == OperationKind::Logs ||
           kind == OperationKind::Clean;
}

// Failures that leave the previous state standing whatever the operation was. The argument is the
// kind from reported_kind(), not the one stored in the error.
bool keeps_previous_on(GameErrorKind kind) {
    return kind == GameErrorKind::VeltraSession || kind == GameErrorKind::AuthService ||
           kind == GameErrorKind::ConnectionAuth || kind == GameErrorKind::GameConfiguration ||
           kind == GameErrorKind::Process;
}

// An unreadable profile gives Unknown rather than Yes. An unfinished install or a staged pack
// transaction already counts as No, even with no installation recorded.
FirstInstall first_install_of(const GameResult<GameProfile>& profile, const fs::path& root) {
    if (!profile) return FirstInstall::Unknown;
    if (profile->installation || profile->pending) return FirstInstall::No;
    return pack_transaction_staged(root) ? FirstInstall::No : FirstInstall::Yes;
}

void record_events(const fs::path& root, const OperationReport& report) {
    const std::string name(operation_name(report.request.operation.kind));
    if (!report.result) {
        record_diagnostic(root, "operation.failed",
                          {{"operation", name},
                           {"kind", kind_name(report.result.error().kind)},
                           {"message", diagnostic_message(report.result.error())}});
    }
    // Written after success and failure alike; a failure therefore leaves two result events,
    // operation.failed with the message and this one with the kind.
    nlohmann::json result = {{"operation", name}, {"result", report.succeeded ? "completed" : "failed"}};
    if (report.result) {
        result["client_state"] = report.result->client_state;
    } else {
        result["kind"] = kind_name(report.result.error().kind);
    }
    record_diagnostic(root, "operation.result", result);
    record_diagnostic(root, "ui.route",
                      {{"operation", name},
                       {"open_settings", report.open_settings},
                       {"open_notice", report.open_notice},
                       {"reason", report.reason}});
}

}  // namespace

OperationReport evaluate_operation(OperationRequest request, GameResult<OperationOutcome> result,
                                   const GameRoot& root, bool folder_changed, bool stayed_background) {
    OperationReport report{.request = std::move(request), .result = std::move(result)};
    const OperationKind kind = report.request.operation.kind;
    report.folder_changed = folder_changed;
    report.pack_poll = kind == OperationKind::PackPoll;
    report.folder_not_adopted = kind == OperationKind::InstallInto && !folder_changed;
    report.stayed_background = report.pack_poll && stayed_background;
    report.succeeded = report.result.has_value();
    // Without a root the profile becomes a failed result, so the later tests of `profile` need no
    // separate case and first_install stays Unknown.
    const auto profile = root ? read_game_profile(*root) : GameResult<GameProfile>(fail(game_error(GameErrorKind::Io, {})));
    if (root) report.first_install = first_install_of(profile, *root);

    const auto error_kind = report.succeeded ? std::optional<GameErrorKind>()
                                             : reported_kind(report.result.error().kind);
    // A folder that was not adopted leaves the old client in place, so its state still holds.
    // error_kind is empty after a success, and the comparison with Cancelled is then false.
    report.keep_previous = report.folder_not_adopted || report.stayed_background || keeps_previous_state(kind) ||
                           (kind == OperationKind::Apply && !folder_changed) ||
                           (error_kind && keeps_previous_on(*error_kind)) ||
                           (kind == OperationKind::Play && error_kind == GameErrorKind::Cancelled);
    // The `<=` relies on the declaration order of GameErrorKind: moving or inserting a kind there
    // changes which failures carry these texts. The Java text stays empty when the profile is
    // unreadable or holds no override.
    if (!report.keep_previous && error_kind && *error_kind <= GameErrorKind::Java && root) {
        std::string java;
        if (profile && profile->java_override) java = profile->java_override->string();
        report.folder_texts.emplace(root->string(), std::move(java));
    }
    // Cancellation is tested before the background case, so a cancelled silent poll is logged as
    // cancelled. Neither of the two opens the settings or the dialog.
    if (!error_kind) {
        report.reason = kRouteCompleted;
    } else if (*error_kind == GameErrorKind::Cancelled) {
        report.reason = kRouteCancelled;
    } else if (report.stayed_background) {
        report.reason = kRoutePackCheckFailed;
    } else {
        const ErrorRoute route = error_route(*error_kind);
        report.reason = route.reason;
        report.open_settings = route.open_settings;
        report.open_notice = route.open_notice;
    }
    return report;
}

GameController::GameController(ControllerHooks hooks) : hooks_(std::move(hooks)) {
    // The thread may enter run_loop() before thread_ is assigned, so the loop must not use
    // thread_. The other members are already built at this point.
    auto thread = platform::start_thread([this] { run_loop(); });
    if (thread) {
        thread_ = std::move(*thread);
    } else {
        start_error_ = thread.error();
        // Makes send() return false, since no thread will ever empty the queue.
        closed_ = true;
    }
}

GameController::~GameController() { stop(); }

bool GameController::send(OperationRequest request) {
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_) return false;
        // Stop must not replace the signal: a request still waiting in the queue would then pick
        // up a fresh one in run_loop() and miss the shutdown that stop() has just signalled.
        if (request.operation.kind != OperationKind::Stop) {
            std::lock_guard cancel_lock(cancel_mutex_);
            cancel_writer_ = CancelSignal();
        }
        queue_.push_back(std::move(request));
    }
    queue_changed_.notify_one();
    return true;
}

void GameController::request_cancel() {
    std::lock_guard lock(cancel_mutex_);
    cancel_writer_.request_cancel();
}

// Must be called from a thread other than the controller's, thus not from a hook that runs there,
// because it joins. A second call finds the queue closed and the thread no longer joinable.
void GameController::stop() {
    {
        std::lock_guard lock(cancel_mutex_);
        cancel_writer_.signal_shutdown();
    }
    (void)send(OperationRequest{GameOperation::of(OperationKind::Stop), 0, {}});
    if (thread_.joinable()) thread_.join();
}

std::optional<OperationRequest> GameController::receive() {
    std::unique_lock lock(queue_mutex_);
    // The predicate covers a request queued before the wait began, whose notification would
    // otherwise be missed.
    queue_changed_.wait(lock, [&] { return !queue_.empty(); });
    OperationRequest request = std::move(queue_.front());
    queue_.pop_front();
    // Requests queued ahead of Stop are still taken first. closed_ is set under the same lock that
    // send() takes, so no later request is accepted.
    if (request.operation.kind == OperationKind::Stop) {
        closed_ = true;
        return std::nullopt;
    }
    return request;
}

void GameController::run_loop() {
    TaskPool pool;
    GameRoot game_root = hooks_.load_root();
    while (auto request = receive()) {
        if (game_root) {
            record_diagnostic(*game_root, "operation.received",
                              {{"operation", operation_name(request->operation.kind)},
                               {"previous_state", request->previous_state},
                               {"game", game_dir(*game_root).string()},
                               {"logs", logs_dir(*game_root).string()}});
        }
        // The copy keeps this operation's signal apart from cancel_writer_, which send() may
        // replace while the operation runs.
        CancelSignal cancel;
        {
            std::lock_guard lock(cancel_mutex_);
            cancel = cancel_writer_;
        }
        OperationContext context{*request, game_root, cancel, hooks_.reporter(*request), pool};
        auto result = hooks_.run(context);
        if (const std::error_code refused = pool.refusal()) {
            // The pool is the controller's runtime: without its workers no operation can be
            // served, so the controller shows why and ends, as when it cannot be prepared.
            {
                std::lock_guard lock(queue_mutex_);
                closed_ = true;
            }
            if (hooks_.failed) hooks_.failed(pool_refused_text(refused));
            return;
        }
        // Runs after hooks_.run has returned, because folder_changed and background_check_ are
        // final only then. The request is moved out here, so context.request must not be read
        // afterwards.
        OperationReport report = evaluate_operation(std::move(*request), std::move(result), game_root,
                                                    context.folder_changed, background_check_.load());
        if (game_root) record_events(*game_root, report);
        hooks_.finished(std::move(report));
    }
}

}  // namespace veltra::game
