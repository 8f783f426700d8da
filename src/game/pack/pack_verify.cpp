/*
 * Decides whether the installed pack matches its record, in stages that can each end the check. A
 * staged install refuses at once, and a missing installed record succeeds with nothing to compare.
 * Otherwise the Replace entries are placed under the game directory and handed as one batch to the
 * parallel file check. The path overload only opens the root and passes the anchor on.
 */
#include "game/pack/pack_verify.h"

#include <optional>

#include "game/files/installation_files.h"
#include "game/folder_names.h"
#include "game/pack/pack_placement.h"
#include "game/pack/pack_transaction.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

GameError pack_repair_needed(const std::string& path) {
    return game_error(GameErrorKind::Integrity, "Требуется восстановление сборки: " + path);
}

std::string lower_hex(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

GameResult<void> verify_installed_pack(const fs::path& root, const CancelSignal& cancel) {
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    return verify_installed_pack(*anchor, cancel);
}

GameResult<void> verify_installed_pack(const RootAnchor& root, const CancelSignal& cancel) {
    if (pack_record_exists(root, pending_pack_path(root.path()))) {
        return fail(game_error(GameErrorKind::Invalid, "Установка сборки не завершена. Нажмите «Продолжить»."));
    }
    auto installed = read_installed_pack(root);
    if (!installed) return fail(installed.error());
    if (!*installed) return {};

    const fs::path game = game_dir(root.path());
    const auto& files = (*installed)->manifest.files;
    std::vector<ManagedFile> placed;
    std::vector<const std::string*> shown;
    placed.reserve(files.size());
    PackPlacer placer(root, game);
    // Each entry is joined just before its own checks: a path that cannot be joined loses to
    // a damaged file listed before it, so the entries before it are checked first.
    std::optional<GameError> unjoined;
    for (const PackFile& file : files) {
        // Files under the other rules are not compared, so a config the player has edited does not
        // block the launch.
        if (file.rule != Rule::Replace) continue;
        auto where = placer.place(file.path);
        if (!where) {
            unjoined = std::move(where.error());
            break;
        }
        placed.push_back(ManagedFile{std::move(*where), file.size, lower_hex(file.sha256)});
        shown.push_back(&file.path);
    }
    std::vector<FileCheck> checks;
    checks.reserve(placed.size());
    // Each check points into `placed` and at a path inside `installed`, so this starts only once
    // `placed` has stopped growing, and both must outlive the verification.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        checks.push_back(FileCheck{&game, &placed[i], shown[i], pack_repair_needed});
    }
    // A damaged file listed before the unplaceable entry is reported first; the saved placement
    // error counts only when these checks pass.
    if (auto verified = verify_files_in_parallel(root, checks, cancel, {}); !verified) return verified;
    if (unjoined) return fail(std::move(*unjoined));
    return {};
}

}  // namespace veltra::game
