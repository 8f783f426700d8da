// The operations of the settings page and the game menu that work on folders: Apply of a
// game folder (and a Java), the Java search, opening the game and log folders, the clean-up
// of unfinished downloads, and Boot's wait for a game that still runs.

#include <array>
#include <cstdio>

#include "game/controller/operation_steps.h"
#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/install/library_placement.h"
#include "game/java/java_select.h"
#include "game/launch/game_process.h"
#include "game/launch/open_folder.h"
#include "platform/process_info.h"
#include "support/utf8.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// The cast to unsigned makes a negative code print as its 32-bit pattern, so -1 becomes
// "0xFFFFFFFF". The text is ten characters plus the terminator, which fits the 16-byte buffer.
std::string result_code_text(int code) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", static_cast<unsigned>(code));
    return text.data();
}

}  // namespace

GameResult<void> wait_for_running_game(const fs::path& root, const CancelSignal& cancel,
                                       const ProgressReporter& progress, std::chrono::milliseconds interval) {
    // A root not made yet holds no marker; one that exists is read from held open.
    auto seen = ensure_no_link_in_path(root);
    if (!seen) return fail(seen.error());
    if (!*seen) return {};
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    auto running = check_running_game(*anchor);
    if (!running) return fail(running.error());
    // With no game running, nothing is reported and the status line stays as it was.
    if (!*running) return {};
    report(progress, status_update("Minecraft уже работает", "PID " + std::to_string((*running)->pid)));
    // The marker is read once; from here the loop asks only about the process that check returned,
    // through its held handle. The test comes before the first wait, so a game that has just ended
    // costs no interval.
    while (!platform::process_ended((*running)->process.get())) {
        // The wait is both the pause between tests and the cancel check. With the default interval
        // of 1000 ms, the end of the game is noticed up to about a second late.
        if (cancel.wait_for(interval)) return fail(cancelled_error());
    }
    return {};
}

namespace flow {

// The caller must keep the result alive for as long as it writes. Members are destroyed in reverse
// order, so the root is closed before the lock goes.
GameResult<LockedRoot> lock_root(const fs::path& root) {
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    return LockedRoot{std::move(*lock), std::move(*anchor)};
}

// The context is switched last, so a failure at any earlier step leaves the operation on its old
// game root.
GameResult<void> adopt_applied_folder(OperationContext& context, const OperationServices& services) {
    const GameOperation& operation = context.request.operation;
    // The lock, the saved location and the context all use this normalised path; a relative one
    // such as "games/client" is refused before anything is locked.
    const fs::path folder = normal_path_form(operation.folder);
    if (!is_full_path(folder)) {
        return fail(game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента."));
    }
    // Only success matters here: a folder for which no client can be built is turned down before
    // the lock, and the built value is not used further.
    auto files = build_download_client(folder, services.hook);
    if (!files) return fail(files.error());
    auto locked = lock_root(folder);
    if (!locked) return fail(locked.error());
    const RootAnchor& root = locked->root;
    // Written through the held root, so the line lands in the new folder's log although the
    // context still names the old one.
    record_diagnostic_at(root.fd(), root.path(), "operation.apply",
                         {{"manual_java", operation.java ? nlohmann::json(path_to_utf8(*operation.java))
                                                         : nlohmann::json(nullptr)}});
    if (operation.java) {
        auto selected = select_manual_java(root, *operation.java, context.cancel);
        if (!selected) return fail(selected.error());
    } else {
        // Finding no Java is not an error, and the folder is still applied.
        auto found = find_java(root, context.cancel, true);
        if (!found) return fail(found.error());
    }
    if (auto saved = save_game_location(folder); !saved) return fail(saved.error());
    context.game_root = folder;
    context.folder_changed = true;
    return {};
}

GameResult<OperationOutcome> run_find_java(Run& run) {
    {
        // The inner block drops the lock and the held root before the refresh starts.
        auto locked = lock_root(run.root());
        if (!locked) return fail(locked.error());
        auto found = find_java(locked->root, run.cancel(), true);
        if (!found) return fail(found.error());
        run.notice = *found ? "Java " + (*found)->version + " x64 выбрана и сохранена автоматически: " +
                                  path_to_utf8((*found)->java)
                            : "Java 21 x64 не найдена. Лаунчер загрузит собственную Java при подготовке клиента.";
    }
    return refresh(run, RefreshChecks::LaunchFiles);
}

GameResult<OperationOutcome> run_open_folder(Run& run) {
    const OperationKind kind = run.context.request.operation.kind;
    // Every kind other than GameFolder opens the logs folder.
    const fs::path folder = kind == OperationKind::GameFolder ? game_dir(run.root()) : logs_dir(run.root());
    record_diagnostic(run.root(), "shell.open.request",
                      {{"target", path_to_utf8(folder)}, {"operation", operation_name(kind)}});
    auto opened = open_folder(folder, run.cancel());
    if (!opened) {
        record_diagnostic(run.root(), "shell.open.failed",
                          {{"target", path_to_utf8(folder)}, {"error", opened.error().message}});
        return fail(opened.error());
    }
    // Logs the path the opener returned, which is kept apart from the requested one recorded
    // above.
    record_diagnostic(run.root(), "shell.open.accepted",
                      {{"target", path_to_utf8(opened->path)}, {"hresult", result_code_text(opened->code)}});
    return kept_state_outcome(run);
}

GameResult<OperationOutcome> run_clean(Run& run) {
    auto freed = clean_unfinished_downloads(run.root(), run.cancel());
    if (!freed) return fail(freed.error());
    run.notice = cleaned_downloads_message(*freed);
    // The notice travels in the outcome without a client-status refresh, unlike the Java search.
    return kept_state_outcome(run);
}

}  // namespace flow
}  // namespace veltra::game
