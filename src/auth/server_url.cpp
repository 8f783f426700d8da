#include "auth/server_url.h"

#include <cstdlib>

#include "support/url.h"
#include "support/utf8.h"

#ifndef VELTRA_AUTH_DEFAULT_URL
#define VELTRA_AUTH_DEFAULT_URL "https://auth.veltra.example/api/"
#endif

namespace veltra::auth {
namespace {

constexpr std::string_view kHttpsOnly =
    "Для сервера нужен HTTPS. HTTP разрешён только для 127.0.0.1 / ::1.";

/// The parser keeps an IPv6 host in brackets and writes IPv4 hosts in dotted decimal.
bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

AuthResult<ServerUrl> check_server_url(std::string_view text) {
    const auto url = Url::parse(text);
    if (!url) return fail(local_error("Некорректный адрес сервера."));
    ServerUrl out;
    out.scheme = url->scheme;
    out.host = url->host;
    out.host_is_domain = url->host_kind == UrlHostKind::Domain;

    const bool https = out.scheme == "https";
    if (!https && !(out.scheme == "http" && is_loopback_host(out.host))) return fail(local_error(kHttpsOnly));
    // An empty user name or password ("https://@host/") is none; a lone "?" or "#" is a query
    // or a fragment.
    if (url->has_credentials() || url->query || url->fragment) return fail(local_error(kHttpsOnly));
    out.path = url->pathname();
    if (!(out.path == "/" || (https && out.path == "/api/"))) return fail(local_error(kHttpsOnly));

    // The parser drops the scheme's default port.
    out.explicit_port = url->port.has_value();
    out.port = url->port_or_default().value_or(443);
    out.text = url->href();
    return out;
}

bool account_service_allowed(const ServerUrl& url) {
    // The host as the parser gives it: "localhost." is another name than "localhost".
    return url.scheme == "https" && url.host_is_domain && url.host != "localhost";
}

std::string account_base_address() {
    if (const char* value = std::getenv("VELTRA_AUTH_URL"); value != nullptr && is_valid_utf8(value)) return value;
    return VELTRA_AUTH_DEFAULT_URL;
}

}  // namespace veltra::auth
