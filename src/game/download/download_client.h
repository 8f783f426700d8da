#pragma once
// The download client of one game operation: the source policy and the shared HTTP engine.

#include <filesystem>
#include <memory>

#include "game/error.h"
#include "game/download/http_engine.h"
#include "game/download/sources.h"
#include "support/curl_hook.h"

namespace veltra::game {

/// Copies share one engine, so every step of an operation reuses one connection pool.
struct DownloadClient {
    SourcePolicy policy = SourcePolicy::trusted_hosts();
    std::shared_ptr<HttpEngine> http;
};

/// The game root of one operation with its download client.
struct GameFiles {
    std::filesystem::path root;
    DownloadClient client;
};

/// The settings of the game download client: its user agent, 12 s to connect, 180 s per
/// request, redirects checked against the trusted hosts.
[[nodiscard]] HttpSettings game_download_settings();

/// Builds a client with any policy and settings (the modpack builds its own this way).
[[nodiscard]] GameResult<DownloadClient> make_download_client(SourcePolicy policy,
                                                              HttpSettings settings,
                                                              CurlHandleHook hook = {});

/// The game files of one operation: `root` with the game download client (trusted hosts).
/// Network "Не удалось получить файл по сети: …" when the HTTP side cannot be set up.
[[nodiscard]] GameResult<GameFiles> build_download_client(std::filesystem::path root,
                                                          CurlHandleHook hook = {});

}  // namespace veltra::game
