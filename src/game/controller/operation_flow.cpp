/*
 * Carries out one game operation from its request to the outcome the window shows.
 * run_game_operation() settles the game folder first, then builds the download client and the pack
 * source, and dispatch() picks the steps for the kind. The steps share a Run, whose notice and
 * pack_notice collect the texts for the player. Most paths end in refresh(), which recomputes
 * state and status from the game profile, while Updates hands the window's earlier state back. A
 * failing step returns its error at once, so the order of steps decides what is already done by
 * then.
 */
#include "game/controller/operation_flow.h"

#include "game/controller/operation_steps.h"
#include "game/diagnostics.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/files/profile.h"
#include "game/install/install.h"
#include "game/install/launch_check.h"
#include "game/install/pack_sync.h"
#include "game/java/java_select.h"
#include "game/launch/client_defaults.h"
#include "game/launch/link_socket.h"
#include "game/pack/pack_transaction.h"
#include "support/utf8.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using flow::Run;

/// The NeoForge build an install from the play card puts in place.
constexpr const char* kPinnedNeoForge = "21.1.266";
// Compared as a prefix with the notice in refresh_client_status(), so a notice that should replace
// the status line has to begin with exactly these words.
constexpr std::string_view kServerUnreachable = "Сервер обновлений недоступен";

bool pack_transaction_pending(const fs::path& root) { return pack_transaction_staged(root); }

/// What an operation's forced check lets it go on after, besides a check that passes.
enum class CheckRoad {
    Strict,         ///< nothing: every failure ends the operation (Apply)
    KeepInstalled,  ///< an intact installed pack after a failed check (Boot, the background poll)
    PastOutage,     ///< a server that cannot be reached (Updates, Update)
};

GameResult<std::string> forced_check(Run& run, CheckRoad road) {
    switch (road) {
        case CheckRoad::KeepInstalled: return flow::check_pack_or_keep_installed(run, true);
        case CheckRoad::PastOutage: return flow::check_pack_past_outage(run, false);
        case CheckRoad::Strict: break;
    }
    return flow::check_pack(run, false, true);
}

/// The forced check (its text the notice and the pack notice) and the resource packs.
GameResult<void> forced_pack_check(Run& run, CheckRoad road) {
    auto notice = forced_check(run, road);
    if (!notice) return fail(notice.error());
    run.notice = std::move(*notice);
    if (auto resynced = flow::resync_resource_packs(run); !resynced) return fail(resynced.error());
    // Copied, not moved: refresh() hands both texts on separately. It is set last, so a failed
    // resync leaves pack_notice as it was.
    run.pack_notice = run.notice;
    return {};
}

/// Boot, PackPoll, Apply and Update: the forced check, then the refresh.
GameResult<OperationOutcome> shared_pack_tail(Run& run, RefreshChecks checks, CheckRoad road) {
    if (auto checked = forced_pack_check(run, road); !checked) return fail(checked.error());
    return flow::refresh(run, checks);
}

/// Boot's own steps when the client is not ready: a Java choice without downloading.
GameResult<void> boot_prepare_java(const Run& run) {
    // An installed client with nothing pending or staged needs no Java search and returns at once.
    // Otherwise a failed search ends Boot before the pack check; the Java found is not used here,
    // just the success.
    auto profile = read_game_profile(run.root());
    if (!profile) return fail(profile.error());
    if (profile->installation && !profile->pending && !pack_transaction_pending(run.root())) return {};
    // `locked` lives until the function returns, so the root is given free before the pack check
    // that Boot runs next.
    auto locked = flow::lock_root(run.root());
    if (!locked) return fail(locked.error());
    auto found = find_java(locked->root, run.cancel(), false);
    if (!found) return fail(found.error());
    return {};
}

/// A staged transaction that is not the channel's (an imported pack, a repair) run to its end:
/// applied, or dropped or undone when it can no longer finish. A version of the channel is
/// left to the check, which ends it the same way. Nothing when none is staged.
GameResult<std::optional<StagedPackEnd>> finish_other_transaction(const Run& run) {
    // An empty optional means that there was nothing to do here, which callers must tell apart
    // from an error.
    if (!pack_transaction_pending(run.root()) || pack_transaction_from_channel(run.root(), run.source)) {
        return std::optional<StagedPackEnd>();
    }
    auto end = run_staged_pack(run.progress(), run.files, run.cancel());
    if (!end) return fail(end.error());
    return std::optional<StagedPackEnd>(std::move(*end));
}

// Continues whatever was begun: a staged transaction of another origin is ended first, and the
// install proper runs when there was none and the profile shows no finished installation. Both
// ways then meet in the same pack check, file check and refresh.
GameResult<OperationOutcome> run_install_branch(Run& run) {
    auto finished = finish_other_transaction(run);
    if (!finished) return fail(finished.error());
    if (*finished) {
        // An imported pack that could not finish is undone: that is the answer to Continue. A
        // dropped repair leaves the installed pack, which the check below brings up to date.
        if ((*finished)->kind == StagedPackEnd::Kind::Undone) return fail(staged_pack_end_error(**finished));
    } else {
        auto profile = read_game_profile(run.root());
        if (!profile) return fail(profile.error());
        // `pending` sends an interrupted install through run_install() again, even when an
        // installation is already recorded.
        if (!profile->installation || profile->pending) {
            auto installed = run_install(std::string(kPinnedNeoForge), run.progress(), run.files, run.cancel());
            if (!installed) return fail(installed.error());
        }
    }
    auto notice = flow::check_pack_past_outage(run, true);
    if (!notice) return fail(notice.error());
    run.notice = std::move(*notice);
    // Comes after the pack check, so the files that check brought up to date are covered too.
    if (auto checked = check_launch_files(run.progress(), run.files, run.cancel()); !checked) {
        return fail(checked.error());
    }
    if (auto resynced = flow::resync_resource_packs(run); !resynced) return fail(resynced.error());
    ensure_client_defaults(run.root());
    run.pack_notice = run.notice;
    // None, because the launch files were checked and the defaults ensured just above.
    return flow::refresh(run, RefreshChecks::None);
}

// Checks and reports without repairing: a failed check is returned as the error. The pack server
// is not asked, so pack_notice stays empty.
GameResult<OperationOutcome> run_verify(Run& run) {
    if (auto checked = check_launch_files(run.progress(), run.files, run.cancel()); !checked) {
        return fail(checked.error());
    }
    run.notice = "Все управляемые игровые файлы прошли проверку.";
    return flow::refresh(run, RefreshChecks::None);
}

GameResult<OperationOutcome> run_repair(Run& run) {
    // A transaction staged earlier is finished, dropped or undone first, so the check does not
    // stop at it.
    if (auto finished = finish_other_transaction(run); !finished) return fail(finished.error());
    auto checked = flow::check_pack_past_outage(run, true);
    if (!checked) return fail(checked.error());
    // Goes to pack_notice alone, since the notice gets the repair's own text at the end. After an
    // outage the status line therefore still shows the versions.
    run.pack_notice = std::move(*checked);
    if (auto restored = restore_installed_pack_files(run.progress(), run.files, run.source, run.cancel(),
                                                     run.services.hook);
        !restored) {
        return fail(restored.error());
    }
    // The order matters: the installed pack's files are restored first, then the pack is staged
    // again, and the install and the sync below work from that.
    if (auto staged = begin_pack_reapply(run.root()); !staged) return fail(staged.error());
    // Passes no build, unlike the install branch, which asks for the pinned one.
    if (auto installed = run_install(std::nullopt, run.progress(), run.files, run.cancel()); !installed) {
        return fail(installed.error());
    }
    // The sync is needed just when a transaction is still staged after run_install(); with none
    // left there is nothing to bring to an end.
    if (pack_transaction_pending(run.root())) {
        auto synced = sync_pack_files(run.progress(), run.files, run.cancel(), run.services.hook);
        if (!synced) return fail(synced.error());
    }
    if (auto verified = check_launch_files(run.progress(), run.files, run.cancel()); !verified) {
        return fail(verified.error());
    }
    run.notice = "Клиент восстановлен. Миры и личные файлы сохранены.";
    if (auto resynced = flow::resync_resource_packs(run); !resynced) return fail(resynced.error());
    return flow::refresh(run, RefreshChecks::None);
}

/// Updates hands the window's state back; Update ends with the refresh and its file check.
GameResult<OperationOutcome> run_updates(Run& run, bool refresh_after) {
    // Both variants go on past an unreachable server. Updates skips the refresh and its file
    // check, so the state and status from submission come back unchanged.
    if (!refresh_after) {
        if (auto checked = forced_pack_check(run, CheckRoad::PastOutage); !checked) {
            return fail(checked.error());
        }
        return flow::kept_state_outcome(run);
    }
    return shared_pack_tail(run, RefreshChecks::LaunchFiles, CheckRoad::PastOutage);
}

GameResult<OperationOutcome> dispatch(Run& run) {
    switch (run.context.request.operation.kind) {
        case OperationKind::Boot:
            // Java comes first, so a Boot without a usable one fails before the pack server is
            // asked.
            if (auto java = boot_prepare_java(run); !java) return fail(java.error());
            return shared_pack_tail(run, RefreshChecks::LaunchFilesAndDefaults, CheckRoad::KeepInstalled);
        case OperationKind::PackPoll:
            return shared_pack_tail(run, RefreshChecks::None, CheckRoad::KeepInstalled);
        case OperationKind::Apply:
            return shared_pack_tail(run, RefreshChecks::LaunchFiles, CheckRoad::Strict);
        case OperationKind::Install:
        case OperationKind::InstallInto: return run_install_branch(run);
        case OperationKind::Verify: return run_verify(run);
        case OperationKind::Repair: return run_repair(run);
        case OperationKind::Updates: return run_updates(run, false);
        case OperationKind::Update: return run_updates(run, true);
        case OperationKind::Play: return flow::run_play(run);
        case OperationKind::FindJava: return flow::run_find_java(run);
        case OperationKind::GameFolder:
        case OperationKind::Logs: return flow::run_open_folder(run);
        case OperationKind::Clean: return flow::run_clean(run);
        // The controller takes Stop off the queue itself and ends its loop, so reaching this is an
        // error. Values outside the enum end in the same Invalid result.
        case OperationKind::Stop: break;
    }
    return fail(game_error(GameErrorKind::Invalid, "Неизвестная операция."));
}

}  // namespace

namespace flow {

// Leaves `refreshed` false and the folder and Java texts empty, because nothing was read from the
// profile.
OperationOutcome kept_state_outcome(const Run& run) {
    OperationOutcome outcome;
    outcome.status_text = run.context.request.previous_status;
    outcome.client_state = run.context.request.previous_state;
    outcome.notice = run.notice;
    outcome.pack_notice = run.pack_notice;
    return outcome;
}

GameResult<OperationOutcome> refresh(Run& run, RefreshChecks checks) {
    return refresh_client_status(run.files, run.progress(), run.cancel(), run.notice, run.pack_notice, checks);
}

GameResult<void> resync_resource_packs(const Run& run) {
    // The service is optional; when it is not set, the step counts as done.
    if (!run.services.resync_resource_packs) return {};
    return run.services.resync_resource_packs(run.files, run.cancel());
}

GameResult<std::string> check_pack(const Run& run, bool after_install, bool force) {
    return check_pack_distribution(run.progress(), run.files, run.source, run.cancel(), after_install, force,
                                   run.services.hook);
}

GameResult<std::string> check_pack_past_outage(const Run& run, bool after_install) {
    bool unreachable = false;
    PackRoad road;
    road.server_unreachable = &unreachable;
    auto checked = check_pack_distribution(run.progress(), run.files, run.source, run.cancel(), after_install,
                                           true, run.services.hook, road);
    // The check reports an outage through the flag that `road` points to. Just that failure
    // becomes a success carrying a text; others, cancellation included, stay errors.
    if (!checked && unreachable) return std::string(kPackServerUnreachable);
    return checked;
}

// Turns a failed check into a notice when the installed pack can be shown to be intact. It goes on
// after refused content or a network error, then opens the root, reads the installed pack and
// verifies it. When one of these local steps fails, the caller gets the check's original error,
// not the local one.
GameResult<std::string> check_pack_or_keep_installed(Run& run, bool force) {
    bool refused = false;
    PackRoad road;
    road.content_refused = &refused;
    auto checked = check_pack_distribution(run.progress(), run.files, run.source, run.cancel(), false, force,
                                           run.services.hook, road);
    if (checked || !(refused || checked.error().kind == GameErrorKind::Network)) return checked;
    auto anchor = open_root_anchor(run.root());
    if (!anchor) return checked;
    auto installed = read_installed_pack(*anchor);
    if (!installed || !*installed) return checked;
    if (auto verified = verify_installed_pack_locked(*anchor, run.cancel()); !verified) {
        // Cancellation is the exception: it must surface as such, or the player's stop would be
        // reported as a failed pack check.
        if (verified.error().kind == GameErrorKind::Cancelled) return fail(verified.error());
        return checked;
    }
    // The failure's message is returned as a success text, so callers go on as after a passed
    // check while the player still sees the reason.
    run.notice = checked.error().message;
    return run.notice;
}

}  // namespace flow

// Derives the client state from the profile on disk and builds the outcome around it. Paused is
// tested before NotInstalled, so an unfinished first install shows as paused. The file check and
// the defaults apply to an installed client alone.
GameResult<OperationOutcome> refresh_client_status(const GameFiles& files, const ProgressReporter& progress,
                                                   const CancelSignal& cancel, std::string notice,
                                                   std::optional<std::string> pack_notice, RefreshChecks checks) {
    auto profile = read_game_profile(files.root);
    if (!profile) return fail(profile.error());
    OperationOutcome outcome;
    if (profile->pending || pack_transaction_pending(files.root)) {
        outcome.status_text = "Установка приостановлена";
        outcome.client_state = client_state::kPaused;
    } else if (!profile->installation) {
        outcome.status_text = "Клиент не установлен";
        outcome.client_state = client_state::kNotInstalled;
    } else {
        if (checks != RefreshChecks::None) {
            if (auto checked = check_launch_files(progress, files, cancel); !checked) return fail(checked.error());
        }
        if (checks == RefreshChecks::LaunchFilesAndDefaults) ensure_client_defaults(files.root);
        outcome.client_state = client_state::kReady;
        // During an outage the notice takes the place of the version line, and the installed pack
        // is not read.
        if (notice.starts_with(kServerUnreachable)) {
            outcome.status_text = notice;
        } else {
            auto anchor = open_root_anchor(files.root);
            if (!anchor) return fail(anchor.error());
            auto installed = read_installed_pack(*anchor);
            if (!installed) return fail(installed.error());
            // A missing label adds nothing and a missing NeoForge shows a dash: with minecraft
            // "1.21.1" and neither of them, the line reads "Minecraft 1.21.1 · NeoForge —".
            outcome.status_text = pack_status_label(*installed).value_or(std::string()) + "Minecraft " +
                                  profile->minecraft + " · NeoForge " + profile->neoforge.value_or("—");
        }
    }
    // Read again after the checks above, so a Java override stored in the meantime shows up in
    // java_text.
    auto reread = read_game_profile(files.root);
    if (!reread) return fail(reread.error());
    if (reread->java_override) outcome.java_text = path_to_utf8(*reread->java_override);
    outcome.notice = std::move(notice);
    outcome.pack_notice = std::move(pack_notice);
    outcome.game_folder_text = path_to_utf8(files.root);
    outcome.refreshed = true;
    return outcome;
}

// Settles the game root before anything that depends on it is built. The download client and the
// pack source are then created for all kinds, so a failure there also ends operations such as
// Clean or Logs.
GameResult<OperationOutcome> run_game_operation(OperationContext& context, const OperationServices& services) {
    const GameOperation& operation = context.request.operation;
    if (operation.kind == OperationKind::Boot) {
        // A launch killed while its game link had a folder of its own left that folder behind.
        remove_stale_private_link_folders(SocketPlaces::from_environment());
    }
    if (operation.kind == OperationKind::InstallInto) {
        const fs::path folder = normal_path_form(operation.folder);
        if (auto checked = prepare_chosen_game_folder(folder, context.cancel); !checked) {
            return fail(checked.error());
        }
        if (auto saved = save_game_location(folder); !saved) return fail(saved.error());
        // Set after the folder is prepared and its location saved. An earlier failure leaves the
        // old root in use and folder_changed false, which evaluate_operation() reports as not
        // adopted; a later failure keeps the new folder.
        context.game_root = folder;
        context.folder_changed = true;
    } else if (operation.kind == OperationKind::Apply) {
        if (auto adopted = flow::adopt_applied_folder(context, services); !adopted) return fail(adopted.error());
    }
    // Tested after the two kinds that can replace the root, so InstallInto works even when no root
    // could be loaded at thread start. Others fail with the text stored in its place.
    if (!context.game_root) return fail(game_error(GameErrorKind::Invalid, context.game_root.error()));
    const fs::path root = *context.game_root;
    if (operation.kind == OperationKind::Boot) {
        // Boot waits here, before its Java and pack steps touch the folder; a wait that fails ends
        // the operation.
        auto waited = wait_for_running_game(root, context.cancel, context.progress, services.running_game_interval);
        if (!waited) return fail(waited.error());
    }
    auto files = build_download_client(root, services.hook);
    if (!files) return fail(files.error());
    auto source = default_pack_source();
    if (!source) return fail(source.error());
    Run run{context, services, std::move(*files), std::move(*source), {}, {}};
    return dispatch(run);
}

}  // namespace veltra::game
