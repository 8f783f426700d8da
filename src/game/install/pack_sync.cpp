#include "game/install/pack_sync.h"

#include "game/errors.h"

namespace veltra::game {

// TODO: the modpack check against the published manifest replaces this; until then no pack
// is ever prepared and the check has nothing to say.
GameResult<std::string> check_pack_distribution(const ProgressReporter& /*report*/, const GameFiles& /*files*/,
                                                const PackSource& /*source*/, const CancelSignal& cancel,
                                                bool /*after_install*/, bool /*force*/,
                                                const CurlHandleHook& /*hook*/) {
    if (auto open = ensure_not_cancelled(cancel); !open) return fail(open.error());
    return std::string();
}

// TODO: the pack transaction (downloads, client step, apply) replaces this.
GameResult<void> sync_pack_files(const ProgressReporter& /*report*/, const GameFiles& /*files*/,
                                 const CancelSignal& /*cancel*/, const CurlHandleHook& /*hook*/) {
    return fail(game_error(GameErrorKind::Invalid, "Установка сборки пока не реализована."));
}

}  // namespace veltra::game
