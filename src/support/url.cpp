#include "support/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "support/utf8.h"

namespace veltra {
namespace {

constexpr int kEnd = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

// The percent-encode sets, widest last; every byte of a non-ASCII code point is in each.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path: return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|': return true;
        default: return false;
    }
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------

/// A number of the IPv4 forms: decimal, "0x" hexadecimal, "0" octal; saturates far above
/// 2^32 so that a long piece is still too large.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
        if (!ok) return std::nullopt;
        value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 40);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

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
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return fail(std::string("IPv4-out-of-range-part"));
    }
    std::uint64_t address = numbers.back();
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
    const auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEnd; };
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
            if (at(++p) == kEnd) return fault();
        } else if (at(p) != kEnd) {
            return fault();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) {
            std::swap(address[piece], address[*compress + swaps - 1]);
        }
    } else if (piece != 8) {
        return fault();
    }
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> skip;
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

struct Host {
    UrlHostKind kind = UrlHostKind::None;
    std::string text;
};

Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool punycode = false;
    for (std::string_view label : split_dots(domain)) punycode = punycode || lower_ascii(label.substr(0, 4)) == "xn--";
    if (ascii && !punycode) return lower_ascii(domain);
    // UTS 46 without the transitional mapping; the standard's lenient rules leave hyphens and
    // STD3 characters to the forbidden-code-point check below.
    char* out = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return fail(std::string("domain-to-ASCII"));
    }
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    std::string text = lower_ascii(out);
    if (text.empty()) return fail(std::string("domain-to-ASCII"));
    return text;
}

Result<Host, std::string> parse_host_text(std::string_view input, bool opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return fail(std::string("IPv6-unclosed"));
        auto text = parse_ipv6(input.substr(1, input.size() - 2));
        if (!text) return fail(text.error());
        return Host{UrlHostKind::Ipv6, std::move(*text)};
    }
    if (opaque) {
        std::string text;
        for (char c : input) {
            if (forbidden_host_code_point(static_cast<unsigned char>(c))) return fail(std::string("host-invalid-code-point"));
            append_encoded(text, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        return Host{text.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque, std::move(text)};
    }
    const std::string domain = to_valid_utf8(percent_decode(input));
    if (domain.empty() || domain.find('\0') != std::string::npos) return fail(std::string("domain-to-ASCII"));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail(ascii.error());
    if (std::any_of(ascii->begin(), ascii->end(), [](char c) { return forbidden_domain_code_point(static_cast<unsigned char>(c)); })) {
        return fail(std::string("domain-invalid-code-point"));
    }
    if (ends_in_number(*ascii)) {
        auto text = parse_ipv4(*ascii);
        if (!text) return fail(text.error());
        return Host{UrlHostKind::Ipv4, std::move(*text)};
    }
    return Host{UrlHostKind::Domain, std::move(*ascii)};
}

// --- the parser -------------------------------------------------------------------------

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool normalized_windows_drive_letter(std::string_view text) {
    return windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view rest) {
    if (rest.size() < 2 || !windows_drive_letter(rest.substr(0, 2))) return false;
    return rest.size() == 2 || rest[2] == '/' || rest[2] == '\\' || rest[2] == '?' || rest[2] == '#';
}

bool single_dot(std::string_view s) { return s == "." || lower_ascii(s) == "%2e"; }

bool double_dot(std::string_view s) {
    const std::string l = lower_ascii(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Result<Url, std::string> run() {
        for (p_ = 0; p_ <= static_cast<std::ptrdiff_t>(in_.size()); ++p_) {
            if (auto error = step(at(p_))) return fail(std::move(*error));
        }
        return std::move(url_);
    }

private:
    int at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEnd;
    }
    std::string_view rest() const { return std::string_view(in_).substr(static_cast<std::size_t>(p_)); }
    bool special() const { return special_scheme(url_.scheme); }
    bool slash(int c) const { return c == '/' || (special() && c == '\\'); }

    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 && normalized_windows_drive_letter(url_.path[0])) return;
        if (!url_.path.empty()) url_.path.pop_back();
    }

    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    std::optional<std::string> set_host(std::string_view text) {
        auto host = parse_host_text(text, !special());
        if (!host) return host.error();
        url_.host_kind = host->kind;
        url_.host = std::move(host->text);
        return std::nullopt;
    }

    /// One code point (byte) of the state machine; an error text ends the parse.
    std::optional<std::string> step(int c) {
        switch (state_) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer_ += lower(static_cast<char>(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    --p_;
                }
                return std::nullopt;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_ += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url_.scheme = std::move(buffer_);
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state_ = State::File;
                    } else if (special() && base_ && base_->scheme == url_.scheme) {
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (at(p_ + 1) == '/') {
                        state_ = State::PathOrAuthority;
                        ++p_;
                    } else {
                        url_.opaque_path = std::string();
                        state_ = State::OpaquePath;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::NoScheme;
                    p_ = -1;
                }
                return std::nullopt;
            case State::NoScheme:
                if (!base_ || (base_->opaque_path && c != '#')) return "missing-scheme-non-relative-URL";
                if (base_->opaque_path) {
                    url_.scheme = base_->scheme;
                    url_.opaque_path = base_->opaque_path;
                    url_.query = base_->query;
                    url_.fragment = std::string();
                    state_ = State::Fragment;
                } else {
                    state_ = base_->scheme == "file" ? State::File : State::Relative;
                    --p_;
                }
                return std::nullopt;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p_ + 1) == '/') {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state_ = State::Relative;
                    --p_;
                }
                return std::nullopt;
            case State::PathOrAuthority:
                if (c == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --p_;
                }
                return std::nullopt;
            case State::Relative:
                url_.scheme = base_->scheme;
                if (slash(c)) {
                    state_ = State::RelativeSlash;
                    return std::nullopt;
                }
                copy_authority_from_base();
                url_.path = base_->path;
                url_.query = base_->query;
                if (c == '?') {
                    url_.query = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::Fragment;
                } else if (c != kEnd) {
                    url_.query.reset();
                    shorten_path();
                    state_ = State::Path;
                    --p_;
                }
                return std::nullopt;
            case State::RelativeSlash:
                if (special() && (c == '/' || c == '\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state_ = State::Authority;
                } else {
                    copy_authority_from_base();
                    state_ = State::Path;
                    --p_;
                }
                return std::nullopt;
            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p_ + 1) == '/') {
                    ++p_;
                } else {
                    --p_;
                }
                return std::nullopt;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --p_;
                }
                return std::nullopt;
            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        if (b == ':' && !password_seen_) {
                            password_seen_ = true;
                            continue;
                        }
                        append_encoded(password_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                                       EncodeSet::Userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEnd || slash(c) || c == '?' || c == '#') {
                    if (at_sign_seen_ && buffer_.empty()) return "host-missing";
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_ += static_cast<char>(c);
                }
                return std::nullopt;
            case State::Host:
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return "host-missing";
                    if (auto error = set_host(buffer_)) return error;
                    buffer_.clear();
                    state_ = State::Port;
                } else if (c == kEnd || slash(c) || c == '?' || c == '#') {
                    --p_;
                    if (special() && buffer_.empty()) return "host-missing";
                    if (auto error = set_host(buffer_)) return error;
                    buffer_.clear();
                    state_ = State::PathStart;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_ += static_cast<char>(c);
                }
                return std::nullopt;
            case State::Port:
                if (is_digit(c)) {
                    buffer_ += static_cast<char>(c);
                } else if (c == kEnd || slash(c) || c == '?' || c == '#') {
                    if (!buffer_.empty()) {
                        // By value: "025565" is 25565; leading zeros never make it too large.
                        std::uint32_t value = 0;
                        for (char digit : buffer_) {
                            value = value * 10 + static_cast<std::uint32_t>(digit - '0');
                            if (value > 65535) return "port-out-of-range";
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port_of(url_.scheme) == port) {
                            url_.port.reset();
                        } else {
                            url_.port = port;
                        }
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    --p_;
                } else {
                    return "port-invalid";
                }
                return std::nullopt;
            case State::File:
                url_.scheme = "file";
                url_.host_kind = UrlHostKind::Empty;
                url_.host.clear();
                if (c == '/' || c == '\\') {
                    state_ = State::FileSlash;
                } else if (base_ && base_->scheme == "file") {
                    url_.host_kind = base_->host_kind;
                    url_.host = base_->host;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state_ = State::Fragment;
                    } else if (c != kEnd) {
                        url_.query.reset();
                        if (!starts_with_windows_drive_letter(rest())) {
                            shorten_path();
                        } else {
                            url_.path.clear();
                        }
                        state_ = State::Path;
                        --p_;
                    }
                } else {
                    state_ = State::Path;
                    --p_;
                }
                return std::nullopt;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host_kind = base_->host_kind;
                        url_.host = base_->host;
                        if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
                            normalized_windows_drive_letter(base_->path[0])) {
                            url_.path.push_back(base_->path[0]);
                        }
                    }
                    state_ = State::Path;
                    --p_;
                }
                return std::nullopt;
            case State::FileHost:
                if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (windows_drive_letter(buffer_)) {
                        // The drive letter quirk: the buffer becomes the path's first segment.
                        state_ = State::Path;
                    } else if (buffer_.empty()) {
                        state_ = State::PathStart;
                    } else {
                        if (auto error = set_host(buffer_)) return error;
                        if (url_.host == "localhost") {
                            url_.host_kind = UrlHostKind::Empty;
                            url_.host.clear();
                        }
                        buffer_.clear();
                        state_ = State::PathStart;
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                return std::nullopt;
            case State::PathStart:
                if (special()) {
                    state_ = State::Path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::Fragment;
                } else if (c != kEnd) {
                    state_ = State::Path;
                    if (c != '/') --p_;
                }
                return std::nullopt;
            case State::Path:
                if (c == kEnd || slash(c) || c == '?' || c == '#') {
                    if (double_dot(buffer_)) {
                        shorten_path();
                        if (!slash(c)) url_.path.emplace_back();
                    } else if (single_dot(buffer_)) {
                        if (!slash(c)) url_.path.emplace_back();
                    } else {
                        if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
                        url_.path.push_back(buffer_);
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment = std::string();
                        state_ = State::Fragment;
                    }
                } else {
                    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                return std::nullopt;
            case State::OpaquePath:
                if (c == '?') {
                    url_.query = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::Fragment;
                } else if (c != kEnd) {
                    append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0);
                }
                return std::nullopt;
            case State::Query:
                if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::Fragment;
                } else if (c != kEnd) {
                    append_encoded(*url_.query, static_cast<unsigned char>(c),
                                   special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                return std::nullopt;
            case State::Fragment:
                if (c != kEnd) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::string in_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::ptrdiff_t p_ = 0;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool password_seen_ = false;
    bool inside_brackets_ = false;
};

/// The input as the parser reads it: UTF-8 with ill-formed bytes as U+FFFD, without leading
/// and trailing C0 controls and spaces, and without any tab or line break.
std::string prepared(std::string_view input) {
    std::string text = to_valid_utf8(input);
    const auto first = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    const auto last = std::find_if(text.rbegin(), text.rend(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    if (first == text.end()) return {};
    std::string out;
    std::copy_if(first, last.base(), std::back_inserter(out), [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Result<Url, std::string> Url::parse(std::string_view input, const Url* base) {
    return Parser(prepared(input), base).run();
}

std::optional<std::string> Url::parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    auto host = parse_host_text(input, false);
    if (!host) return std::nullopt;
    return std::move(host->text);
}

bool Url::is_special() const { return special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port_of(scheme); }

std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const std::string& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + decimal(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace veltra
