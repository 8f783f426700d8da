#include "game/download/sources.h"

#include <array>

#include "support/url.h"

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

}  // namespace

std::optional<std::uint16_t> ParsedUrl::effective_port() const {
    // Only the special schemes with a default port have a (scheme, host, port) origin.
    if (!default_port_of(scheme)) return std::nullopt;
    return port ? port : default_port_of(scheme);
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    const auto url = Url::parse(text);
    if (!url) return std::nullopt;
    ParsedUrl out;
    out.scheme = url->scheme;
    out.host = url->host;
    out.port = url->port;
    out.path = url->pathname();
    out.has_user = !url->username.empty();
    out.has_password = !url->password.empty();
    out.has_query = url->query.has_value();
    out.has_fragment = url->fragment.has_value();
    out.host_is_ip = url->host_kind == UrlHostKind::Ipv4 || url->host_kind == UrlHostKind::Ipv6;
    out.href = url->href();
    return out;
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
