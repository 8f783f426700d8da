/*
 * Builds the state shared between the window and the game controller, connects the two and tears
 * the link down at shutdown. Window callbacks and the poll timer turn user actions and ticks into
 * operations, the controller runs them through the given runner, and finished reports are posted
 * back to the window. The production entry point only assembles the services and delegates to
 * `start_controller_with`. The shared state owns the controller and the timer, so the caller must
 * keep the handle for as long as the controller is needed.
 */
#include "game_ui/controller_setup.h"

#include "game/controller/operation_flow.h"
#include "game/files/folder.h"
#include "game/pack/pack_source.h"
#include "game_ui/controller_window.h"
#include "game_ui/pack_resource_packs.h"
#include "window/post.h"

namespace veltra::game_ui {

using game::ControllerHooks;
using game::GameController;
using game::GameFiles;
using game::GameOperation;
using game::GameRoot;
using game::OperationContext;
using game::OperationKind;
using game::OperationReport;
using game::OperationRequest;
using game::OperationServices;
using game::default_pack_source;
using game::load_game_location;
using game::run_game_operation;

Result<ControllerHandle, std::string> start_controller_with(window::MainWindow& window, OperationRunner run,
                                                            ControllerOptions options) {
    window.set_controller_flag(false);
    auto shared = std::make_shared<ControllerShared>();
    shared->window = &window;
    shared->ui_thread = QThread::currentThread();
    // The hooks and callbacks hold this weak pointer because the shared state owns the controller
    // that receives the hooks; a strong one there would form a cycle and keep the state alive
    // forever.
    const std::weak_ptr<ControllerShared> weak = shared;
    ControllerHooks hooks;
    hooks.run = std::move(run);
    // Captures the shared state as a raw pointer for its background-check member, so that state
    // must outlive the reporters made here. Pack polls are flagged separately from the other
    // operations.
    hooks.reporter = [weak_window = shared->window, shared_raw = shared.get()](const OperationRequest& request) {
        return make_progress_reporter(weak_window, &shared_raw->background_check(),
                                      request.operation.kind == OperationKind::PackPoll);
    };
    hooks.finished = [weak, weak_window = shared->window](OperationReport report) {
        // The result is applied inside the posted call, not where the operation ended. The handle
        // is locked only then, so a report arriving after the shared state is gone is dropped.
        window::post_to_window(weak_window, [weak, report = std::move(report)](window::MainWindow& target) {
            if (auto handle = weak.lock()) apply_operation_result(handle, target, report);
        });
    };
    hooks.load_root = [] {
        auto root = load_game_location();
        return root ? GameRoot(*root) : GameRoot(fail(root.error().message));
    };
    hooks.failed = [weak](std::string text) {
        if (auto handle = weak.lock()) show_operation_error(handle, std::move(text));
    };
    shared->controller = std::make_unique<GameController>(std::move(hooks));
    // Checked before any window callback is registered, so a failed start leaves none behind and
    // the shared state is released on return.
    if (const std::error_code refused = shared->controller->start_error()) {
        return fail("the game controller thread could not be started: " + refused.message());
    }

    window.on_primary_action_clicked([weak] {
        if (auto handle = weak.lock()) on_primary_action(handle);
    });
    window.on_install_folder_confirmed([weak] {
        if (auto handle = weak.lock()) on_install_folder_confirmed(handle);
    });
    window.on_game_menu_action([weak](int action) {
        if (auto handle = weak.lock()) on_game_menu_action(handle, action);
    });
    window.on_apply_path_selected([weak](const QString& path) {
        if (auto handle = weak.lock()) on_apply_path(handle, path);
    });
    // Boot is submitted after the callbacks are wired and before the poll timer exists, so it goes
    // ahead of the first background check.
    if (options.boot_at_start) submit_boot(shared);
    if (default_pack_source()) {
        shared->poll_timer = std::make_unique<QTimer>();
        // The period is narrowed to int milliseconds for Qt, so a configured interval has to fit
        // that range.
        shared->poll_timer->setInterval(static_cast<int>(options.poll_interval.count()));
        // The timer is also the context object, so the connection ends when the timer is
        // destroyed.
        QObject::connect(shared->poll_timer.get(), &QTimer::timeout, shared->poll_timer.get(), [weak] {
            if (auto handle = weak.lock()) submit_pack_poll(handle);
        });
        shared->poll_timer->start();
    }
    return shared;
}

Result<ControllerHandle, std::string> start_game_controller(window::MainWindow& window,
                                                            const auth::AccountService& account,
                                                            ControllerOptions options) {
    OperationServices services;
    services.hook = options.hook;
    // Left unset for a disabled service, which the operations then see as no account at all.
    if (account.enabled()) services.account = account;
    // The hook is captured by value because this callback is kept by the runner and called after
    // this function has returned.
    services.resync_resource_packs = [hook = options.hook](const GameFiles& files, const CancelSignal& cancel) {
        return resync_pack_resource_packs(files, cancel, hook);
    };
    return start_controller_with(
        window,
        [services = std::move(services)](OperationContext& context) { return run_game_operation(context, services); },
        std::move(options));
}

void submit_boot(const ControllerHandle& handle) {
    if (handle) submit_operation(handle, GameOperation::of(OperationKind::Boot));
}

void stop_game_controller(ControllerHandle& handle) {
    if (!handle) return;
    // The timer stops first, so no new poll is submitted while the controller shuts down. The
    // handle itself is not reset, and its state lives on until the owner releases it.
    if (handle->poll_timer) handle->poll_timer->stop();
    handle->controller->stop();
}

}  // namespace veltra::game_ui
