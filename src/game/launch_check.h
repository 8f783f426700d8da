#pragma once
// The full check of the installed client before every launch and as the verify step: the
// client is installed and not half-installed, Java 21 is available and every recorded file
// of the installation is present and unchanged.

#include "game/cancel.h"
#include "game/controller.h"
#include "game/download_client.h"
#include "game/error.h"
#include "game/profile.h"

namespace veltra::game {

/// Takes the game-folder lock for its run; returns the stored profile with `java_override`
/// set to the Java 21 in use (not saved). Hashing is spread over the cores; the failure
/// reported is that of the first failing file in list order (files, then assets).
[[nodiscard]] GameResult<GameProfile> check_launch_files(const ProgressReporter& progress, const GameFiles& files,
                                                         const CancelSignal& cancel);

}  // namespace veltra::game
