#include "game/download/sources.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "support/decimal.h"

namespace veltra::game {
namespace {

struct TrustedHost {
    std::string_view host;
    std::string_view path_prefix;  ///< empty: any path
};

// The hosts whose files make up the client. Exact names only: no sub-domains, no suffixes.
constexpr std::array<TrustedHost, 14> kTrustedHosts{{
    {"launchermeta.mojang.com", {}},             // Mojang launcher metadata
    {"launcher.mojang.com", {}},                 // Mojang launcher
    {"piston-meta.mojang.com", {}},              // manifest, version documents, asset indexes
    {"piston-data.mojang.com", {}},              // files named by version documents
    {"libraries.minecraft.net", {}},             // libraries named by version documents
    {"resources.download.minecraft.net", {}},    // asset objects
    {"maven.neoforged.net", {}},                 // NeoForge Maven: metadata and installer
    {"edge.forgecdn.net", {}},                   // CurseForge file CDN
    {"mediafilez.forgecdn.net", {}},             // CurseForge media-files CDN
    {"cdn.modrinth.com", {}},                    // Modrinth file CDN
    {"api.adoptium.net", {}},                    // Adoptium release queries
    // GitHub's web host serves far more than releases: only the Temurin 21 downloads count.
    {"github.com", "/adoptium/temurin21-binaries/releases/download/"},
    {"release-assets.githubusercontent.com", {}},  // GitHub release assets
    {"objects.githubusercontent.com", {}},         // GitHub objects user content
}};

constexpr std::size_t kMaxRedirectChain = 6;  // addresses requested; so 5 redirects followed

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

/// Lower case for ASCII names; the UTS 46 mapping and Punycode for international names.
std::optional<std::string> normalise_host(const std::string& host) {
    const bool ascii = std::all_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_lower(host);
    char* out = nullptr;
    if (idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return std::nullopt;
    }
    std::string text(out);
    std::free(out);
    return ascii_lower(std::move(text));
}

bool is_ip_literal(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

}  // namespace

std::optional<std::uint16_t> ParsedUrl::effective_port() const {
    if (port) return port;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    const std::string raw(text);
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle || raw.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, raw.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    ParsedUrl url;
    url.scheme = ascii_lower(get_part(handle.get(), CURLUPART_SCHEME).value_or(""));
    if (auto host = get_part(handle.get(), CURLUPART_HOST)) {
        auto normal = normalise_host(*host);
        if (!normal) return std::nullopt;
        url.host = std::move(*normal);
        url.host_is_ip = is_ip_literal(url.host);
    }
    if (auto port = get_part(handle.get(), CURLUPART_PORT)) {
        const auto value = parse_decimal<std::uint16_t>(*port);
        if (!value) return std::nullopt;
        url.port = *value;
    }
    url.path = get_part(handle.get(), CURLUPART_PATH).value_or("/");
    url.has_user = !get_part(handle.get(), CURLUPART_USER).value_or("").empty();
    url.has_password = !get_part(handle.get(), CURLUPART_PASSWORD).value_or("").empty();
    // The parser drops an empty "?" or "#"; the address itself says whether they were there.
    const auto fragment_at = raw.find('#');
    url.has_fragment = fragment_at != std::string::npos;
    url.has_query = raw.substr(0, fragment_at).find('?') != std::string::npos;
    return url;
}

SourcePolicy SourcePolicy::origin_of(std::string_view source) {
    SourcePolicy policy;
    policy.is_origin_ = true;
    const auto url = parse_url(source);
    if (!url || url.value().host.empty() || !url->effective_port()) {
        policy.opaque_ = true;
        return policy;
    }
    policy.scheme_ = url->scheme;
    policy.host_ = url->host;
    policy.port_ = *url->effective_port();
    return policy;
}

GameResult<void> check_download_source(const SourcePolicy& policy, std::string_view url_text) {
    const auto url = parse_url(url_text);
    if (!url) return fail(game_error(GameErrorKind::Invalid, "Некорректный адрес загрузки."));
    if (!policy.is_origin_) {
        if (is_trusted_download_url(*url)) return {};
        return fail(game_error(GameErrorKind::Invalid,
                               "Источник загрузки не входит в список доверенных: " +
                                   (url->host.empty() ? std::string("неизвестный") : url->host)));
    }
    const bool same_origin = !policy.opaque_ && !url->host.empty() &&
                             url->effective_port().has_value() && url->scheme == policy.scheme_ &&
                             url->host == policy.host_ && *url->effective_port() == policy.port_;
    if (same_origin && !url->has_user && !url->has_password && !url->has_query &&
        !url->has_fragment) {
        return {};
    }
    return fail(game_error(GameErrorKind::Invalid,
                           "Файл модпака находится вне доверенного источника."));
}

bool is_trusted_download_url(const ParsedUrl& url) {
    if (url.scheme != "https" || url.has_user || url.has_password || url.has_fragment) {
        return false;
    }
    if (url.port && *url.port != 443) return false;
    if (url.host_is_ip) return false;
    for (const TrustedHost& row : kTrustedHosts) {
        if (row.host != url.host) continue;
        return row.path_prefix.empty() || url.path.starts_with(row.path_prefix);
    }
    return false;
}

std::optional<std::string> allow_trusted_redirect(const ParsedUrl& target,
                                                  std::span<const std::string> requested) {
    if (requested.size() >= kMaxRedirectChain) return std::string("Too many redirects");
    if (is_trusted_download_url(target)) return std::nullopt;
    return std::string("Untrusted redirect destination");
}

}  // namespace veltra::game
