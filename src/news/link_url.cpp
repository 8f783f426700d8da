#include "news/link_url.h"

#include "support/url.h"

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

}  // namespace

bool parse_link_url(std::string_view text) {
    if (text.size() > kMaxLinkBytes || has_control_character(text)) {
        return false;
    }
    // Absolute by the WHATWG rules; the parser drops a port equal to the scheme's default,
    // so "https://host:443/" names no port.
    const auto url = Url::parse(text);
    return url && url->scheme == "https" && url->has_host() && !url->host.empty() && !url->has_credentials() &&
           !url->port;
}

}  // namespace veltra::news
