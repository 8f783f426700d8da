#pragma once
// The parts of an absolute URL, as libcurl's URL parser reads them.

#include <optional>
#include <string>
#include <string_view>

namespace veltra {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;
    std::string port;  // the effective port: written or the scheme's default
    std::string path;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

/// Nothing for text the parser refuses.
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view text);

/// An IPv4 or IPv6 literal, including the short numeric IPv4 forms ("127.1", "0x7f.1") URL
/// parsers accept: a host whose last label is a number is not a domain name.
[[nodiscard]] bool is_ip_literal(std::string_view host);

}  // namespace veltra
