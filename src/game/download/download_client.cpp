/*
 * Checks digest texts and assembles the download client. The settings go into a new HTTP engine,
 * which is paired with a source policy and, for a game operation, with the game root. When the
 * engine cannot be created, its error is passed up unchanged.
 */
#include "game/download/download_client.h"

#include "game/download/download_job.h"
#include "support/hex.h"

namespace veltra::game {

GameResult<void> validate_checksum(const Checksum& checksum) {
    const std::size_t length = checksum.algorithm == ChecksumAlgorithm::Sha1 ? 40 : 64;
    if (!is_hex(checksum.hex, length)) {
        return fail(game_error(GameErrorKind::Invalid, "Некорректная контрольная сумма."));
    }
    return {};
}

HttpSettings game_download_settings() {
    HttpSettings settings;
    settings.user_agent = "VeltraLauncher/0.2 (Minecraft Java installer)";
    settings.connect_timeout = std::chrono::seconds(12);
    settings.request_timeout = std::chrono::seconds(180);
    // Equal to kBatchTransfers, so a full batch aimed at one host can have a connection for each
    // transfer.
    settings.connections_per_host = 4;
    settings.follow_trusted_redirects = true;
    return settings;
}

GameResult<DownloadClient> make_download_client(SourcePolicy policy, HttpSettings settings,
                                                CurlHandleHook hook) {
    auto engine = HttpEngine::create(std::move(settings), std::move(hook));
    if (!engine) return fail(engine.error());
    // The engine arrives as a shared pointer, so it lives until the last copy of this client is
    // gone.
    return DownloadClient{std::move(policy), std::move(*engine)};
}

GameResult<GameFiles> build_download_client(std::filesystem::path root, CurlHandleHook hook) {
    auto client =
        make_download_client(SourcePolicy::trusted_hosts(), game_download_settings(), std::move(hook));
    if (!client) return fail(client.error());
    return GameFiles{std::move(root), std::move(*client)};
}

}  // namespace veltra::game
