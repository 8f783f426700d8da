/*
 * After a game operation, decides from the installed pack's manifest whether the resource-pack
 * selection has to be applied again, and hands that work to the add-ons code. The checks run from
 * cheap to costly, so a manifest without matching files ends in success after a read alone, while
 * a failed read is passed on as the error.
 */
#include "game_ui/pack_resource_packs.h"

#include <algorithm>

#include "appearance/actions.h"
#include "appearance/catalog.h"
#include "game/pack/pack_transaction.h"

namespace veltra::game_ui {
namespace {

using game::GameFiles;
using game::GameResult;
using game::PackFile;
using game::read_installed_pack;

// Folds capitals on the path side alone: "ResourcePacks/a.zip" matches, a bare "resourcepacks" is
// one character too short. The size check keeps std::equal from reading past the end of the path.
bool under_resource_packs(std::string_view path) {
    constexpr std::string_view kFolder = "resourcepacks/";
    if (path.size() < kFolder.size()) return false;
    return std::equal(kFolder.begin(), kFolder.end(), path.begin(), [](char folder, char text) {
        return folder == (text >= 'A' && text <= 'Z' ? static_cast<char>(text - 'A' + 'a') : text);
    });
}

}  // namespace

GameResult<void> resync_pack_resource_packs(const GameFiles& files, const CancelSignal& cancel,
                                            const CurlHandleHook& hook) {
    auto anchor = game::open_root_anchor(files.root);
    if (!anchor) return fail(anchor.error());
    auto installed = read_installed_pack(*anchor);
    if (!installed) return fail(installed.error());
    // The read succeeded but found no installed pack; that counts as success.
    if (!*installed) return {};
    const auto& pack_files = (*installed)->manifest.files;
    if (std::none_of(pack_files.begin(), pack_files.end(),
                     [](const PackFile& file) { return under_resource_packs(file.path); })) {
        return {};
    }
    appearance::CatalogFetch fetch;
    fetch.hook = hook;
    fetch.cancel = cancel;
    return appearance::sync_appearance_after_pack(files.root, fetch);
}

}  // namespace veltra::game_ui
