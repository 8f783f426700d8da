#pragma once
// Where game files may come from: the built-in table of trusted hosts, or the one origin of a
// modpack source, and the redirect rule of the game download client.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/error.h"

namespace veltra::game {

/// An absolute address taken apart by the URL parser (support/url.h). The host is as the
/// parser serialises it: a domain in lower case with international names in their ASCII
/// form, IPv4 numbers in dotted decimal, IPv6 in brackets; opaque hosts as written.
struct ParsedUrl {
    std::string scheme;              ///< lower case
    std::string host;                ///< empty when the address has none (file:)
    std::optional<std::uint16_t> port;  ///< by value; absent when none is written or it is the default
    std::string path;                   ///< dot segments resolved, "%2e" forms included
    bool has_user = false;           ///< a non-empty user name
    bool has_password = false;       ///< a non-empty password
    bool has_query = false;          ///< a "?" part, even an empty one
    bool has_fragment = false;       ///< a "#" part, even an empty one
    bool host_is_ip = false;         ///< the host is an IPv4 or IPv6 literal
    std::string href;                ///< the whole address as the parser serialises it

    /// The port, else the scheme's default (443 for https, 80 for http); nothing for file:
    /// and the non-special schemes, whose origin is opaque.
    [[nodiscard]] std::optional<std::uint16_t> effective_port() const;
};

/// Parses an absolute address; nothing when it does not parse.
[[nodiscard]] std::optional<ParsedUrl> parse_url(std::string_view text);

/// Which addresses a download client may fetch. Fixed once the client is built.
class SourcePolicy {
public:
    /// The built-in table of trusted game-file hosts.
    [[nodiscard]] static SourcePolicy trusted_hosts() { return SourcePolicy(); }
    /// Exactly the origin of `source` (a modpack source address). An address without an
    /// origin (file:) gives an opaque origin that matches nothing.
    [[nodiscard]] static SourcePolicy origin_of(std::string_view source);

private:
    friend GameResult<void> check_download_source(const SourcePolicy&, std::string_view);
    SourcePolicy() = default;

    bool is_origin_ = false;
    bool opaque_ = false;
    std::string scheme_;
    std::string host_;
    std::uint16_t port_ = 0;
};

/// Called for every address before its request is made. Refusals are kind Invalid; only the
/// host of the address ever reaches the message.
[[nodiscard]] GameResult<void> check_download_source(const SourcePolicy& policy,
                                                     std::string_view url);

/// True when the address is https on the default port, without user information or fragment,
/// on a host of the built-in table (the GitHub web host only under the Temurin 21 releases).
[[nodiscard]] bool is_trusted_download_url(const ParsedUrl& url);

/// The redirect rule of the game download client. `requested` holds every address already
/// requested in this chain, the first one included. Nothing means follow; otherwise the text
/// of the error that stops the request.
[[nodiscard]] std::optional<std::string> allow_trusted_redirect(
    const ParsedUrl& target, std::span<const std::string> requested);

}  // namespace veltra::game
