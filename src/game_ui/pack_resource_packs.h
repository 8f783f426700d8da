#pragma once
// The add-ons' resource-pack selection applied again after a game operation when the
// installed modpack manages resource packs (the add-ons code sits above the game side).

#include "game/download/download_client.h"
#include "game/error.h"
#include "support/cancel.h"
#include "support/curl_hook.h"

namespace veltra::game_ui {

/// Reads pack.json; when one of its files lies under "resourcepacks/" (ASCII case ignored),
/// applies the selection again under the game-files lock through the add-ons code and
/// returns that step's result; otherwise success.
[[nodiscard]] game::GameResult<void> resync_pack_resource_packs(const game::GameFiles& files, const CancelSignal& cancel,
                                                                const CurlHandleHook& hook);

}  // namespace veltra::game_ui
