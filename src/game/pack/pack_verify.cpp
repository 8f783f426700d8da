#include "game/pack/pack_verify.h"

#include <system_error>

#include "game/files/folder.h"

namespace veltra::game {
namespace fs = std::filesystem;

GameResult<void> verify_installed_pack(const fs::path& root, [[maybe_unused]] const CancelSignal& cancel) {
    std::error_code ec;
    const auto status = fs::symlink_status(pending_pack_path(root), ec);
    if (!ec && status.type() != fs::file_type::not_found) {
        return fail(game_error(GameErrorKind::Invalid, "Установка сборки не завершена. Нажмите «Продолжить»."));
    }
    // TODO: the files of the installed pack (pack.json, rule "replace") are checked here by
    // size and SHA-256 once the modpack records exist; no pack is installed before that.
    return {};
}

}  // namespace veltra::game
