#pragma once
// The account API base address: parsing, the address check and the rule that decides
// whether the account service runs at all.

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/error.h"

namespace veltra::auth {

/// A parsed base address that passed `check_server_url`.
struct ServerUrl {
    std::string scheme;  ///< "https" or "http", lower case
    std::string host;    ///< as the URL parser serialises it; an IPv6 host keeps its brackets
    bool host_is_domain = false;  ///< a domain name, not an IPv4 or IPv6 address
    std::uint16_t port = 443;
    bool explicit_port = false;
    std::string path;  ///< "/" or "/api/"
    /// The serialised form (scheme://host[:port]path): the key of the stored session.
    std::string text;

    bool operator==(const ServerUrl&) const = default;
};

/// Parses and checks a base address: "https" with the path "/" or "/api/", or "http" only
/// for 127.0.0.1 / ::1 with the path "/"; no user name, password, query or fragment.
[[nodiscard]] AuthResult<ServerUrl> check_server_url(std::string_view text);

/// True for an "https" address whose host is a domain name (not an IP literal) other than
/// "localhost" as the parser gives it: the only addresses the account service runs for.
[[nodiscard]] bool account_service_allowed(const ServerUrl& url);

/// The account base address: VELTRA_AUTH_URL when it is set and is UTF-8 text, otherwise
/// the built-in default (the build's account address with the path "/api/").
[[nodiscard]] std::string account_base_address();

}  // namespace veltra::auth
