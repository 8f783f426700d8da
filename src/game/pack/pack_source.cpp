/*
 * Decides which manifest addresses the modpack accepts and sets up the client that downloads from
 * them. An address passes validate_pack_source first, and the text of the resulting PackSource
 * then gives pack_http_client the origin it is limited to.
 */
#include "game/pack/pack_source.h"

#include <chrono>

namespace veltra::game {

GameResult<PackSource> validate_pack_source(std::string_view text, bool developer) {
    auto url = parse_url(text);
    if (!url) return fail(game_error(GameErrorKind::Invalid, "Некорректный источник модпака."));
    const bool clean = !url->has_user && !url->has_password && !url->has_query && !url->has_fragment;
    // The saved states hold and compare the address in the parser's normal form, so two
    // spellings of one address ("HTTPS://Host:443/manifest.json") are one source.
    if (clean && url->scheme == "https" && url->effective_port() == 443) return PackSource{url->href, *url};
    if (clean && developer && url->href == kDeveloperPackSource) return PackSource{url->href, *url};
    return fail(game_error(GameErrorKind::Invalid,
                           "Модпак требует доверенный HTTPS источник; локальный HTTP доступен только "
                           "developer-сборке."));
}

GameResult<PackSource> default_pack_source() {
    // The base address must not end in a slash, or the path would become "//manifest.json".
    // Passing false holds the built-in source to the https rule.
    return validate_pack_source(std::string(VELTRA_CONTENT_BASE_URL) + "/manifest.json", false);
}

HttpSettings pack_http_settings() {
    HttpSettings settings;
    settings.user_agent = "VeltraLauncher/0.1 (pack distribution)";
    settings.connect_timeout = std::chrono::seconds(4);
    settings.request_timeout = std::chrono::seconds(180);
    settings.follow_trusted_redirects = false;
    settings.connections_per_host = 4;
    return settings;
}

GameResult<DownloadClient> pack_http_client(const PackSource& source, CurlHandleHook hook) {
    return make_download_client(SourcePolicy::origin_of(source.text), pack_http_settings(), std::move(hook));
}

std::uint64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A negative count cast straight to unsigned would become a huge time, so -5 gives 0.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::optional<std::string> pack_status_label(const std::optional<Receipt>& installed) {
    if (!installed) return std::nullopt;
    return "Сборка " + installed->manifest.version + " · ";
}

}  // namespace veltra::game
