/*
 * Splits a URL with libcurl's URL API and tells numeric hosts from names by plain string tests.
 * parse_url owns the CURLU handle for one call, and url_part copies each part out of it, so the
 * result outlives the handle. is_ip_literal works alone on a host string and never calls libcurl.
 */
#include "support/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace veltra {
namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    parts.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
    parts.host = url_part(url.get(), CURLUPART_HOST).value_or("");
    parts.port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    parts.path = url_part(url.get(), CURLUPART_PATH).value_or("");
    // These four stay unset when libcurl reports no such part, while the ones above fall back to
    // an empty string.
    parts.user = url_part(url.get(), CURLUPART_USER);
    parts.password = url_part(url.get(), CURLUPART_PASSWORD);
    parts.query = url_part(url.get(), CURLUPART_QUERY);
    parts.fragment = url_part(url.get(), CURLUPART_FRAGMENT);
    return parts;
}

bool is_ip_literal(std::string_view host) {
    // An empty host counts as a literal too, and this test keeps front() and back() off empty
    // text.
    if (host.empty() || host.front() == '[') return true;
    std::string_view last = host;
    if (last.back() == '.') last.remove_suffix(1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    // all_of is true for an empty range, so the empty label left by "a.." has to be turned away
    // first.
    if (last.empty()) return false;
    if (last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    }
    return std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace veltra
