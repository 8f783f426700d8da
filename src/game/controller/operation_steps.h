#pragma once
// The working state of one running operation and the branches of the dispatch, shared by
// the files of the operation flow.

#include <optional>
#include <string>

#include "game/controller/operation_flow.h"
#include "game/files/layout.h"
#include "game/files/root_anchor.h"
#include "game/pack/pack_source.h"

namespace veltra::game::flow {

/// What one run of `run_game_operation` works with; dropped at its end.
struct Run {
    OperationContext& context;
    const OperationServices& services;
    GameFiles files;
    PackSource source;
    std::string notice;
    std::optional<std::string> pack_notice;

    [[nodiscard]] const std::filesystem::path& root() const { return files.root; }
    [[nodiscard]] const CancelSignal& cancel() const { return context.cancel; }
    [[nodiscard]] const ProgressReporter& progress() const { return context.progress; }
};

/// The outcome of the operations that hand the window's state back unchanged.
[[nodiscard]] OperationOutcome kept_state_outcome(const Run& run);
/// `refresh_client_status` with the run's notices.
[[nodiscard]] GameResult<OperationOutcome> refresh(Run& run, RefreshChecks checks);
/// The resource-pack step of the installed pack.
[[nodiscard]] GameResult<void> resync_resource_packs(const Run& run);
/// The modpack check of the run with the given flags.
[[nodiscard]] GameResult<std::string> check_pack(const Run& run, bool after_install, bool force);
/// The modpack check of Play, Boot and the background poll (no installation asked for): after
/// a network failure or a refused publication, an installed pack that verifies goes on, and
/// the failure's text is the result and the run's notice. Other failures are returned.
[[nodiscard]] GameResult<std::string> check_pack_or_keep_installed(Run& run, bool force);
/// The forced modpack check of the operations that a server out of reach does not stop
/// (Install and InstallInto, Repair, Updates and Update): when the check fails because the
/// server could not be reached and no installed pack of the confirmed state stands in, the
/// result is the outage's answer `kPackServerUnreachable`, whatever the check failed with,
/// and the operation goes on. Other failures are returned.
[[nodiscard]] GameResult<std::string> check_pack_past_outage(const Run& run, bool after_install);

/// The game-folder lock and the game root held open, for steps that write below the root.
struct LockedRoot {
    GameFilesLock lock;
    RootAnchor root;
};
/// Takes the game-folder lock of `root`, then holds the root open.
[[nodiscard]] GameResult<LockedRoot> lock_root(const std::filesystem::path& root);

/// Apply's first steps on its own folder: ends by switching the context's game root.
[[nodiscard]] GameResult<void> adopt_applied_folder(OperationContext& context, const OperationServices& services);

[[nodiscard]] GameResult<OperationOutcome> run_play(Run& run);
[[nodiscard]] GameResult<OperationOutcome> run_find_java(Run& run);
[[nodiscard]] GameResult<OperationOutcome> run_open_folder(Run& run);
[[nodiscard]] GameResult<OperationOutcome> run_clean(Run& run);

}  // namespace veltra::game::flow
