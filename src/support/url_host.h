#pragma once
// The host parser and the code-point pieces of the URL parser (support/url.cpp): percent
// encoding, IPv4 numbers, IPv6 addresses, domain to ASCII, opaque hosts.

#include <string>
#include <string_view>

#include "support/result.h"
#include "support/url.h"

namespace veltra::url_detail {

constexpr int kEnd = -1;  ///< the end of the input, past its last byte

inline bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Decimal digits through std::to_chars, never the process locale.
[[nodiscard]] std::string decimal(unsigned value);
[[nodiscard]] std::string lower_ascii(std::string_view text);

/// The percent-encode sets, widest last; every byte of a non-ASCII code point is in each.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

/// Appends the byte, percent-encoded when it is in the set.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
/// Appends the byte percent-encoded: "%" and two upper-case hexadecimal digits.
void append_percent(std::string& out, unsigned char c);

struct ParsedHost {
    UrlHostKind kind = UrlHostKind::None;
    std::string text;  ///< the serialised host
};

/// The host parser: "[…]" as IPv6; for a non-special URL (`opaque`) an opaque host; else a
/// domain through percent-decoding and domain to ASCII, or IPv4 when it ends in a number.
/// The error is the standard's name for the failure.
[[nodiscard]] Result<ParsedHost, std::string> parse_host_text(std::string_view input, bool opaque);

}  // namespace veltra::url_detail
