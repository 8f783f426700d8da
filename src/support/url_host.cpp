/*
 * Checks and normalises the host of a URL and supplies the byte encoding shared with the URL
 * parser. parse_host_text is the way in: brackets lead to parse_ipv6, an opaque host is only
 * checked and encoded, and other text is percent-decoded, made ASCII by domain_to_ascii and read
 * as IPv4 if its last label looks like a number. The order matters, because escaped digits must be
 * plain before the IPv4 test. Failures come back as short error names, and no state is kept
 * between calls.
 */
#include "support/url_host.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "support/utf8.h"

namespace veltra::url_detail {

std::string decimal(unsigned value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

namespace {

bool in_set(unsigned char c, EncodeSet set) {
    // Holds for all the sets: controls, DEL and the bytes of a non-ASCII character are encoded one
    // by one, so "é" gives "%C3%A9". "%" is in none of them, so escapes already in the text pass
    // unchanged.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            // The sets build on one another: a byte added to Query is then also encoded in special
            // queries, paths and credentials.
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
                   c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

}  // namespace

void append_percent(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_set(c, set)) {
        append_percent(out, c);
    } else {
        out += static_cast<char>(c);
    }
}

namespace {

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as text. Decoded bytes are not looked at
        // again, so "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// "%" is refused here because decoding has already happened: one still present comes from a broken
// or doubled escape, as in "a%zz" or "%2541".
bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}
// --- IPv4 -------------------------------------------------------------------------------

/// A number of the IPv4 forms: decimal, "0x" hexadecimal, "0" octal; saturates far above
/// 2^32 so that a long piece is still too large.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    // The prefix alone is a number: "0x" leaves no digits and reads as 0. A lone "0" is too short
    // for the octal branch and stays decimal, while "08" is octal and fails on the 8.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const bool ok = radix == 16   ? is_hex(c)
                        : radix == 10 ? is_digit(c)
                                      : (c >= '0' && c <= '7');
        if (!ok) return std::nullopt;
        // Capped after each digit, so value * radix is at most 2^44 and cannot wrap.
        value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 40);
    }
    return value;
}

// Returns at least one part, so back() is valid on the result; "a." gives "a" and "". The views
// point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// A last label of digits counts even if it is no valid number, so "a.09" is sent to parse_ipv4 and
// fails there instead of passing as a domain. One trailing dot is ignored.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4(std::string_view text) {
    auto parts = split_dots(text);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(std::string("IPv4-too-many-parts"));
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return fail(std::string("IPv4-non-numeric-part"));
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail(std::string("IPv4-out-of-range-part"));
    }
    // The last part fills the bytes that the earlier ones leave. With two parts the limit is 2^24,
    // so "1.16777215" fits and "1.16777216" does not.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return fail(std::string("IPv4-out-of-range-part"));
    }
    std::uint64_t address = numbers.back();
    // "0x7f.1" gives 1 + (127 << 24), written 127.0.0.1. The limits checked above keep the parts
    // from overlapping.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += decimal(static_cast<unsigned>((address >> shift) & 0xFF));
        if (shift != 0) out += '.';
    }
    return out;
}

// --- IPv6 -------------------------------------------------------------------------------

Result<std::string, std::string> parse_ipv6(std::string_view in) {
    const auto fault = [] { return fail(std::string("IPv6-invalid")); };
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEnd;
    };
    // A leading colon is legal only as "::". piece goes up as well, so the gap stands for at least
    // one zero piece, and compress marks the place just after it.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fault();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return fault();
        if (at(p) == ':') {
            if (compress) return fault();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 tail fills two pieces, so it can start at piece 6 at the latest. The digits
            // just taken as hex are read again as decimal after the step back.
            if (length == 0 || piece > 6) return fault();
            p -= length;
            int seen = 0;
            while (at(p) != kEnd) {
                if (seen > 0) {
                    if (at(p) != '.' || seen >= 4) return fault();
                    ++p;
                }
                if (!is_digit(at(p))) return fault();
                std::optional<unsigned> part;
                while (is_digit(at(p))) {
                    const unsigned digit = at(p) - '0';
                    if (!part) {
                        // A further digit after a zero means a leading zero, as in "01", which is
                        // refused.
                        part = digit;
                    } else if (*part == 0) {
                        return fault();
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return fault();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                if (++seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fault();
            break;
        }
        if (at(p) == ':') {
            // A single colon at the end, as in "1:", is refused. In "1::" the second colon is
            // still there, and the next round reads it as the gap.
            if (at(++p) == kEnd) return fault();
        } else if (at(p) != kEnd) {
            return fault();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after the gap to the end, last one first. "1::2:3" is held as 1,
        // 0, 2, 3 with compress 2 and swaps 2: the 3 goes to index 7, the 2 to index 6, and zeros
        // take their places.
        std::size_t swaps = piece - *compress;
        for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) {
            std::swap(address[piece], address[*compress + swaps - 1]);
        }
    } else if (piece != 8) {
        return fault();
    }
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> skip;
    // Starting at 1 keeps a single zero piece as "0", and the strict comparison below lets the
    // first of two equal runs win.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            skip = i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (skip && i == *skip) {
            // The piece before the run has already written its colon, so one more makes "::". At
            // the start there is no such piece, so both are written.
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            out += kHex[digit];
        }
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- hosts ------------------------------------------------------------------------------

Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool punycode = false;
    for (std::string_view label : split_dots(domain))
        punycode = punycode || lower_ascii(label.substr(0, 4)) == "xn--";
    // An "xn--" label goes through libidn2 even when the name is all ASCII.
    if (ascii && !punycode) return lower_ascii(domain);
    // UTS 46 without the transitional mapping. libidn2 also holds the name to IDNA2008 and to
    // DNS lengths, where the standard's lenient rules would not: a symbol ("☃.net"), a label
    // over 63 bytes or a name over 255, a hyphen at a label's start or end or in its third and
    // fourth places ("-é.com") fail, so such a host is refused, never read another way. STD3
    // characters pass and are left to the forbidden-code-point check below. An ASCII name
    // without an "xn--" label never comes here and keeps the standard's rules.
    char* out = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return fail(std::string("domain-to-ASCII"));
    }
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    std::string text = lower_ascii(out);
    if (text.empty()) return fail(std::string("domain-to-ASCII"));
    return text;
}

}  // namespace

Result<ParsedHost, std::string> parse_host_text(std::string_view input, bool opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return fail(std::string("IPv6-unclosed"));
        auto text = parse_ipv6(input.substr(1, input.size() - 2));
        if (!text) return fail(text.error());
        return ParsedHost{UrlHostKind::Ipv6, std::move(*text)};
    }
    if (opaque) {
        std::string text;
        for (char c : input) {
            // Escapes are not decoded and letter case is kept, so an opaque "A%41" stays as
            // written.
            if (forbidden_host_code_point(static_cast<unsigned char>(c)))
                return fail(std::string("host-invalid-code-point"));
            append_encoded(text, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        return ParsedHost{text.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque, std::move(text)};
    }
    const std::string domain = to_valid_utf8(percent_decode(input));
    // libidn2 reads a C string, so a zero byte from "%00" would cut the name short and leave the
    // rest unchecked.
    if (domain.empty() || domain.find('\0') != std::string::npos)
        return fail(std::string("domain-to-ASCII"));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail(ascii.error());
    // Decoding can bring in bytes that the URL parser would have taken as delimiters, such as "/"
    // from "%2F", so this check has to follow it.
    if (std::any_of(ascii->begin(), ascii->end(), [](char c) {
            return forbidden_domain_code_point(static_cast<unsigned char>(c));
        })) {
        return fail(std::string("domain-invalid-code-point"));
    }
    if (ends_in_number(*ascii)) {
        auto text = parse_ipv4(*ascii);
        if (!text) return fail(text.error());
        return ParsedHost{UrlHostKind::Ipv4, std::move(*text)};
    }
    return ParsedHost{UrlHostKind::Domain, std::move(*ascii)};
}

}  // namespace veltra::url_detail
