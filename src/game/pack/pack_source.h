#pragma once
// The pack source (the address of manifest.json on the content server), its checks, the
// modpack's own download client and three small helpers of the modpack code.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/download/download_client.h"
#include "game/download/sources.h"
#include "game/error.h"
#include "game/pack/pack_records.h"
#include "support/curl_hook.h"

namespace veltra::game {

/// An accepted pack source: the address as the URL parser serialises it (what the saved
/// states store and compare) and its parsed form.
struct PackSource {
    std::string text;
    ParsedUrl url;
};

/// The only plain-http address a developer build accepts.
inline constexpr std::string_view kDeveloperPackSource = "http://127.0.0.1:38843/manifest.json";

/// `Invalid` "Некорректный источник модпака." when `text` is no absolute address; https on
/// port 443 without user information, query or fragment is accepted, the developer source
/// only with `developer` on; anything else `Invalid` "Модпак требует доверенный HTTPS
/// источник; локальный HTTP доступен только developer-сборке.".
[[nodiscard]] GameResult<PackSource> validate_pack_source(std::string_view text, bool developer);

/// The built-in source, the content server's "/manifest.json", checked as above.
[[nodiscard]] GameResult<PackSource> default_pack_source();

/// The settings of the modpack client: its user agent, 4 s to connect, 180 s per request,
/// no redirects followed, 4 idle connections.
[[nodiscard]] HttpSettings pack_http_settings();

/// A download client admitting only the source's origin. `hook` is the test hook of the
/// client factory; production passes none.
[[nodiscard]] GameResult<DownloadClient> pack_http_client(const PackSource& source, CurlHandleHook hook = {});

/// Whole seconds since the Unix epoch; 0 for a clock set before it.
[[nodiscard]] std::uint64_t unix_now_secs();

/// "Сборка <version> · " for an installed pack, nothing without one.
[[nodiscard]] std::optional<std::string> pack_status_label(const std::optional<Receipt>& installed);

}  // namespace veltra::game
