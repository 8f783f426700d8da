#include "auth/server_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include "support/url_parts.h"
#include "support/utf8.h"

#ifndef VELTRA_AUTH_DEFAULT_URL
#define VELTRA_AUTH_DEFAULT_URL "https://auth.veltra.example/api/"
#endif

namespace veltra::auth {
namespace {

constexpr std::string_view kHttpsOnly =
    "Для сервера нужен HTTPS. HTTP разрешён только для 127.0.0.1 / ::1.";

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

/// One part of a parsed URL; nothing when the part is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

}  // namespace

AuthResult<ServerUrl> check_server_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return fail(local_error("Некорректный адрес сервера."));
    const std::string input(text);
    if (input.find('\0') != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return fail(local_error("Некорректный адрес сервера."));
    }
    ServerUrl out;
    out.scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    out.host = lower_ascii(url_part(url.get(), CURLUPART_HOST).value_or(""));
    if (out.host.empty()) return fail(local_error("Некорректный адрес сервера."));

    const bool loopback = is_loopback_host(out.host);
    const bool https = out.scheme == "https";
    if (!https && !(out.scheme == "http" && loopback)) return fail(local_error(kHttpsOnly));
    // An empty user name or password ("https://@host/") is none; an empty query or fragment
    // ("?" or "#" alone) is still one (libcurl reports no fragment for "#" alone).
    const auto non_empty = [&](CURLUPart part) { return !url_part(url.get(), part).value_or("").empty(); };
    if (non_empty(CURLUPART_USER) || non_empty(CURLUPART_PASSWORD) || non_empty(CURLUPART_OPTIONS) ||
        url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT) ||
        input.find('#') != std::string::npos) {
        return fail(local_error(kHttpsOnly));
    }
    out.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    if (out.path.empty()) out.path = "/";
    if (!(out.path == "/" || (https && out.path == "/api/"))) return fail(local_error(kHttpsOnly));

    out.port = https ? 443 : 80;
    if (auto port = url_part(url.get(), CURLUPART_PORT)) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535) {
            return fail(local_error("Некорректный адрес сервера."));
        }
        out.port = static_cast<std::uint16_t>(value);
        out.explicit_port = out.port != (https ? 443 : 80);
    }
    out.text = out.scheme + "://" + out.host;
    if (out.explicit_port) out.text += ":" + std::to_string(out.port);
    out.text += out.path;
    return out;
}

bool account_service_allowed(const ServerUrl& url) {
    if (url.scheme != "https" || is_ip_literal(url.host)) return false;
    std::string_view host = url.host;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host != "localhost";
}

std::string account_base_address() {
    if (const char* value = std::getenv("VELTRA_AUTH_URL"); value != nullptr && is_valid_utf8(value)) return value;
    return VELTRA_AUTH_DEFAULT_URL;
}

}  // namespace veltra::auth
