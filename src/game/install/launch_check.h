#pragma once
// The full check of the installed client before every launch and as the verify step: the
// client is installed and not half-installed, Java 21 is available, every recorded file
// of the installation is present and unchanged, and the installed modpack is complete.

#include <filesystem>

#include "support/cancel.h"
#include "game/progress.h"
#include "game/download/download_client.h"
#include "game/error.h"
#include "game/files/profile.h"
#include "game/files/root_anchor.h"

namespace veltra::game {

/// Takes the game-folder lock for its run; returns the stored profile with `java_override`
/// set to the Java 21 in use (not saved). Hashing is spread over the cores; the failure
/// reported is that of the first failing file in list order (files, then assets).
[[nodiscard]] GameResult<GameProfile> check_launch_files(const ProgressReporter& progress, const GameFiles& files,
                                                         const CancelSignal& cancel);

/// The file part of the check: every recorded file of `installation` under `folder`, then
/// every asset under `assets`, both below `root` and every file reached from it, never through
/// a link, hashed on every core, with the check's progress reports (at most one per 200 ms,
/// and one after the last file). The first failing file in that order decides the result.
[[nodiscard]] GameResult<void> verify_installation_files(const RootAnchor& root, const Installation& installation,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& assets,
                                                         const ProgressReporter& progress,
                                                         const CancelSignal& cancel);

}  // namespace veltra::game
