#pragma once
// The modpack channel of a client folder: the check of the published pack against the
// installed one, and the pack transaction that brings its files into the game folder.

#include <string>

#include "game/cancel.h"
#include "game/download/download_client.h"
#include "game/error.h"
#include "game/pack/pack_source.h"
#include "game/progress.h"
#include "support/curl_hook.h"

namespace veltra::game {

/// Compares the published pack of `source` with the installed one and prepares (or applies)
/// a new version; the result is the message for the player. Without `force` a successful
/// check younger than 60 s is reused.
[[nodiscard]] GameResult<std::string> check_pack_distribution(const ProgressReporter& report, const GameFiles& files,
                                                              const PackSource& source, const CancelSignal& cancel,
                                                              bool after_install, bool force,
                                                              const CurlHandleHook& hook);

/// Carries out the pack transaction recorded in pending-pack.json.
[[nodiscard]] GameResult<void> sync_pack_files(const ProgressReporter& report, const GameFiles& files,
                                               const CancelSignal& cancel, const CurlHandleHook& hook);

}  // namespace veltra::game
