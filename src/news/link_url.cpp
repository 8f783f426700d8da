#include "news/link_url.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace veltra::news {

namespace {

constexpr std::size_t kMaxLinkBytes = 2048;

/// Control characters in UTF-8: C0 bytes, DEL, and the C1 range (U+0080..U+009F = C2 80..C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

/// The part, or nothing when the address has none (or it cannot be read).
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    CurlText text(raw);
    return std::string(text.get());
}

}  // namespace

bool parse_link_url(std::string_view text) {
    if (text.size() > kMaxLinkBytes || has_control_character(text)) {
        return false;
    }
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return false;
    }
    const std::string copy(text);
    // Spaces and other characters a browser would percent-encode are accepted as such.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) !=
        CURLUE_OK) {
        return false;
    }
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") {
        return false;
    }
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) {
        return false;
    }
    const auto user = url_part(url.get(), CURLUPART_USER);
    const auto password = url_part(url.get(), CURLUPART_PASSWORD);
    if ((user && !user->empty()) || (password && !password->empty())) {
        return false;
    }
    if (const auto port = url_part(url.get(), CURLUPART_PORT)) {
        // The default port is no port at all ("https://host:443/" names the same address).
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        if (error != std::errc() || end != port->data() + port->size() || number != 443) {
            return false;
        }
    }
    return true;
}

}  // namespace veltra::news
