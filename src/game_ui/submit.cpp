// Turning the player's actions into game requests: sent at once, waiting in the single
// pending slot while a background modpack check runs, cancelling the running operation, or
// dropped without a word.

#include <algorithm>

#include "game/files/folder.h"
#include "game_ui/controller_window.h"
#include "support/utf8.h"

namespace veltra::game_ui {
namespace {

namespace client_state = game::client_state;
using game::GameOperation;
using game::OperationKind;
using game::OperationRequest;
using game::load_game_location;
using window::MainWindow;

// While the window's update state has this value, submit_operation and on_install_folder_confirmed
// do nothing.
constexpr std::int32_t kUpdateInstalling = 4;

std::filesystem::path path_of(const QString& text) { return std::filesystem::path(text.toStdString()); }

// Menu kinds that may wait for a background check; the others go straight to submit_operation,
// which drops them while busy is set.
bool waits_behind_background_check(OperationKind kind) {
    return kind == OperationKind::Verify || kind == OperationKind::Updates || kind == OperationKind::Update;
}

// An action without a case, such as 8, gives no request and on_game_menu_action ignores it.
std::optional<GameOperation> menu_request(MainWindow& window, int action) {
    switch (action) {
        case 0: return GameOperation::of(OperationKind::Verify);
        case 1: return GameOperation::of(OperationKind::Repair);
        case 2: return GameOperation::of(OperationKind::Updates);
        case 3: return GameOperation::of(OperationKind::GameFolder);
        case 4: return GameOperation::of(OperationKind::Logs);
        case 5: return GameOperation::of(OperationKind::Clean);
        case 6: return GameOperation::of(OperationKind::FindJava);
        case 7: {
            // A Java field holding only spaces is passed on as no path at all, not as an empty
            // one.
            const QString java = window.get_java_path().trimmed();
            return GameOperation::apply(path_of(window.get_game_folder_path().trimmed()),
                                        java.isEmpty() ? std::nullopt : std::optional(path_of(java)));
        }
        case 9: return GameOperation::of(OperationKind::Update);
        default: return std::nullopt;
    }
}

}  // namespace

// The thread is tested first, so off the UI thread the QPointer is not even read. Callers take
// null as "skip the window steps" or "do nothing".
MainWindow* ControllerShared::ui_window() const {
    if (QThread::currentThread() != ui_thread) return nullptr;
    return window.data();
}

// Claims the single running slot, saves what a failure may have to put back, shows the running
// state and hands the request to the controller. Without a usable window it still sends, with
// kNotInstalled and an empty status as the saved values.
void submit_operation(const ControllerHandle& handle, GameOperation operation) {
    MainWindow* window = handle->ui_window();
    if (window != nullptr) {
        if (window->get_update_state() == kUpdateInstalling) return;
        if (operation.kind == OperationKind::Play && window->get_update_checking()) return;
    }
    // Testing and claiming are one atomic step: of two callers arriving together one sees false
    // and goes on, and the other's request is dropped.
    if (handle->busy.exchange(true)) return;
    const bool pack_poll = operation.kind == OperationKind::PackPoll;
    // Stored before send, because the progress reporter may clear it as soon as the poll runs;
    // storing it later could mark a poll that already showed something as background again.
    handle->background_check().store(pack_poll);
    OperationRequest request{std::move(operation), client_state::kNotInstalled, {}};
    if (window != nullptr) {
        // Must be read before the writes below, or apply_failure would restore kRunning and the
        // preparing text.
        request.previous_state = window->get_primary_state();
        request.previous_status = window->get_status_text().toStdString();
        // A poll has nothing to show yet, so the player keeps seeing the earlier state, status and
        // message.
        if (!pack_poll) {
            window->set_primary_state(client_state::kRunning);
            window->set_status_text(QStringLiteral("Подготовка…"));
            window->set_operation_detail(QString());
            window->set_operation_progress(0.0F);
            window->set_message_text(QString());
            window->set_message_visible(false);
        }
        window->set_game_actions_enabled(true);
        // True for a poll only; on_game_menu_action reads it to decide whether a request may be
        // queued.
        window->set_operation_cancellable(pack_poll);
        window->set_operation_running(true);
    }
    // A failed send undoes the claim here; with busy left set, each later submit_operation would
    // return at once.
    if (!handle->controller->send(std::move(request))) {
        handle->busy.store(false);
        handle->background_check().store(false);
        show_operation_error(handle, "Служба управления игровым клиентом недоступна.");
    }
}

void queue_operation(const ControllerHandle& handle, MainWindow& window, GameOperation operation) {
    {
        // The first request keeps the slot; a second one is ignored and does not replace it.
        // apply_operation_result empties the slot when the check ends.
        std::lock_guard lock(handle->pending_mutex);
        if (handle->pending) return;
        handle->pending = std::move(operation);
    }
    window.set_operation_cancellable(false);
    window.set_game_actions_enabled(false);
    window.set_status_text(QStringLiteral("Операция начнётся после проверки обновлений…"));
}

// In states other than the three named, the client flag decides: unset asks for Install, set opens
// the chooser and returns nothing, and the request then comes from on_install_folder_confirmed.
std::optional<GameOperation> read_primary_request(MainWindow& window) {
    switch (window.get_primary_state()) {
        case client_state::kReady:
            // Clamping comes before the narrowing cast: 0 becomes 2 and 300 becomes 16, where the
            // cast alone would turn 300 into 44.
            return GameOperation::play(static_cast<std::uint8_t>(std::clamp(window.get_ram_gb(), 2, 16)));
        case client_state::kUpdateAvailable: return GameOperation::of(OperationKind::Update);
        case client_state::kGameRunning: return std::nullopt;
        default: break;
    }
    if (!window.get_client_flag()) return GameOperation::of(OperationKind::Install);
    QString folder = window.get_game_folder_path();
    // The saved location only fills in for an empty window field; if it cannot be loaded either,
    // the chooser opens with an empty path.
    if (folder.isEmpty()) {
        const auto root = load_game_location();
        if (root) folder = QString::fromStdString(path_to_utf8(*root));
    }
    window.set_install_folder_path(folder);
    window.set_install_folder_error(QString());
    window.set_install_folder_visible(true);
    return std::nullopt;
}

// The button's meaning follows the flags: idle sends a request, a background check queues it, and
// a visible running operation is cancelled. In any other busy state the click does nothing.
void on_primary_action(const ControllerHandle& handle) {
    MainWindow* window = handle->ui_window();
    if (window == nullptr || window->get_addons_busy()) return;
    if (window->get_primary_state() == client_state::kReady && !window->get_accounts_enabled()) {
        window->set_message_title(QStringLiteral("Вход в сетевой beta недоступен"));
        window->set_message_text(QStringLiteral(
            "Эта beta позволяет скачать и проверить игровые файлы. Вход Veltra и запуск Minecraft станут доступны "
            "после подключения авторизации."));
        window->set_message_visible(true);
        return;
    }
    if (!handle->busy.load()) {
        if (auto request = read_primary_request(*window)) submit_operation(handle, std::move(*request));
        return;
    }
    // A silent poll has not changed the primary state, so read_primary_request answers as it would
    // when idle.
    if (handle->background_check().load()) {
        if (auto request = read_primary_request(*window)) queue_operation(handle, *window, std::move(*request));
        return;
    }
    // Only the request to stop is made here. busy stays set until the result is applied, so no new
    // operation can slip in before that.
    if (window->get_primary_state() == client_state::kRunning) {
        handle->controller->request_cancel();
        window->set_status_text(QStringLiteral("Остановка…"));
        window->set_game_actions_enabled(false);
    }
}

void on_game_menu_action(const ControllerHandle& handle, int action) {
    MainWindow* window = handle->ui_window();
    if (window == nullptr || window->get_addons_busy()) return;
    auto request = menu_request(*window, action);
    if (!request) return;
    // Once a request is queued or the poll has surfaced, cancellable is false; a further action
    // then goes to submit_operation, which drops it while busy.
    if (window->get_operation_cancellable() && handle->background_check().load() &&
        waits_behind_background_check(request->kind)) {
        queue_operation(handle, *window, std::move(*request));
        return;
    }
    submit_operation(handle, std::move(*request));
}

void on_install_folder_confirmed(const ControllerHandle& handle) {
    MainWindow* window = handle->ui_window();
    // The update state is tested here too, because submit_operation would return silently and the
    // chooser would close with nothing sent.
    if (window == nullptr || !window->get_install_folder_visible() ||
        window->get_update_state() == kUpdateInstalling) {
        return;
    }
    auto request = GameOperation::install_into(path_of(window->get_install_folder_path()));
    if (!handle->busy.load()) {
        submit_operation(handle, std::move(request));
    } else if (handle->background_check().load()) {
        queue_operation(handle, *window, std::move(request));
    } else {
        // The chooser stays open with the typed path, so the player can confirm again later.
        window->set_install_folder_error(QStringLiteral("Дождитесь завершения текущей операции."));
        return;
    }
    window->set_install_folder_visible(false);
    window->reset_focus();
}

// Like menu action 7, but the folder comes from the caller untrimmed and no Java path is sent.
void on_apply_path(const ControllerHandle& handle, const QString& path) {
    MainWindow* window = handle->ui_window();
    if (window == nullptr || window->get_addons_busy()) return;
    submit_operation(handle, GameOperation::apply(path_of(path), std::nullopt));
}

// A tick that finds an operation running, the add-ons busy, or a message or the chooser open is
// skipped, not postponed.
void submit_pack_poll(const ControllerHandle& handle) {
    MainWindow* window = handle->ui_window();
    if (handle->busy.load() || window == nullptr) return;
    if (window->get_addons_busy() || window->get_message_visible() || window->get_install_folder_visible()) return;
    submit_operation(handle, GameOperation::of(OperationKind::PackPoll));
}

}  // namespace veltra::game_ui
