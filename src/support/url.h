#pragma once
// URLs by the WHATWG URL Standard: the basic URL parser (with or without a base) and the
// serializer, for the launcher's address checks. Hosts of special schemes go through domain
// to ASCII (UTS 46, non-transitional) and the IPv4 number forms ("0x7f.1" is 127.0.0.1);
// IPv6 zones are refused, as the standard refuses them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace veltra {

enum class UrlHostKind : std::uint8_t {
    None,    ///< no host at all ("mailto:x", "minecraft:x")
    Empty,   ///< the empty host ("file:///x", "minecraft:///x")
    Domain,  ///< a domain in its ASCII form, lower case
    Ipv4,    ///< dotted decimal
    Ipv6,    ///< compressed form in square brackets
    Opaque,  ///< the host of a non-special scheme, percent-encoded
};

struct Url {
    std::string scheme;    ///< lower case, without the ":"
    std::string username;  ///< percent-encoded; empty is none
    std::string password;  ///< percent-encoded; empty is none
    UrlHostKind host_kind = UrlHostKind::None;
    std::string host;  ///< serialised host; empty for None and Empty
    std::optional<std::uint16_t>
        port;                       ///< absent when none is written or it is the scheme's default
    std::vector<std::string> path;  ///< segments, percent-encoded
    std::optional<std::string> opaque_path;  ///< set instead of `path` for "mailto:x"-like URLs
    std::optional<std::string> query;        ///< without "?"; "" for a lone "?"
    std::optional<std::string> fragment;     ///< without "#"; "" for a lone "#"

    /// Parses `input` against `base` (none: the input must be absolute). The error is the
    /// standard's name for the failure ("host-missing", "port-out-of-range", …).
    [[nodiscard]] static Result<Url, std::string> parse(std::string_view input,
                                                        const Url* base = nullptr);

    /// The host on its own, `input` read as the host of a special URL: "Example.COM." gives
    /// "example.com.", "0x7f.1" gives "127.0.0.1", "[::1]" stays; nothing when it fails.
    [[nodiscard]] static std::optional<std::string> parse_host(std::string_view input);

    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool has_host() const { return host_kind != UrlHostKind::None; }
    [[nodiscard]] bool has_credentials() const { return !username.empty() || !password.empty(); }
    /// The written port, else the special scheme's default (443 for https); none for other
    /// schemes without a written port and for file.
    [[nodiscard]] std::optional<std::uint16_t> port_or_default() const;
    /// "/a/b" for a hierarchical path, the opaque path as it is otherwise.
    [[nodiscard]] std::string pathname() const;
    /// The URL serialised as the standard gives it.
    [[nodiscard]] std::string href() const;
};

/// The default port of a special scheme; none for file and every other scheme.
[[nodiscard]] std::optional<std::uint16_t> default_port_of(std::string_view scheme);

/// The file URL of an absolute path: "file://" and the path's bytes, "/" kept as the
/// separator and every other byte percent-encoded unless it is an ASCII letter or digit or one
/// of "!$&'()*,-.:;=@_~" (the ASCII URL code points a path segment may hold, but "+"): "%",
/// "\", "?", "#", "^", "|", "[", "]", "+", spaces, controls and every non-ASCII byte are
/// encoded, so the parser reads back segments that, percent-decoded, are the path's own bytes,
/// valid UTF-8 or not. A "." or ".." segment stays as it is: no URL can hold one, the parser
/// resolves it by name. None when `path` does not start with "/".
[[nodiscard]] std::optional<std::string> file_url_from_path(std::string_view path);

}  // namespace veltra
