/*
 * Turns text into a Url with a byte-at-a-time state machine, and a Url back into text. Url::parse
 * cleans the input with prepared, then a one-use Parser walks it: step reads the byte at p_ under
 * the current state_, collects text in buffer_ and writes finished parts to url_. A state can move
 * p_ back to let the next one read the same byte, so control may pass over a stretch more than
 * once. Host text goes to parse_host_text, and what a relative reference leaves out comes from
 * base_. href and pathname rebuild the text from the stored, already encoded fields.
 */
#include "support/url.h"

#include <algorithm>
#include <iterator>

#include "support/url_host.h"
#include "support/utf8.h"

namespace veltra {
namespace {

using namespace url_detail;

// --- the parser -------------------------------------------------------------------------

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool normalized_windows_drive_letter(std::string_view text) {
    return windows_drive_letter(text) && text[1] == ':';
}

// The pair counts only when the segment ends right after it: "C:/x" and "C|" match, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view rest) {
    if (rest.size() < 2 || !windows_drive_letter(rest.substr(0, 2))) return false;
    return rest.size() == 2 || rest[2] == '/' || rest[2] == '\\' || rest[2] == '?' ||
           rest[2] == '#';
}

bool single_dot(std::string_view s) {
    return s == "." || lower_ascii(s) == "%2e";
}

// Looks at the segment after encoding, which leaves "%" and "." alone, so escaped dots in the
// input still count: "/a/%2E./b" comes out as "/b".
bool double_dot(std::string_view s) {
    const std::string l = lower_ascii(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Borrows the base, which must outlive run(), and serves one parse, since run() moves the result
// out. The loop adds one to p_ after a step, so `--p_` in a state means that the next state reads
// the same byte again, and `++p_` skips a byte already checked ahead.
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
        return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())
                   ? static_cast<unsigned char>(in_[i])
                   : kEnd;
    }
    std::string_view rest() const {
        return std::string_view(in_).substr(static_cast<std::size_t>(p_));
    }
    // Depends on url_.scheme, so a state must set the scheme before it asks special() or slash().
    bool special() const { return special_scheme(url_.scheme); }
    bool slash(int c) const { return c == '/' || (special() && c == '\\'); }

    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            normalized_windows_drive_letter(url_.path[0]))
            return;
        if (!url_.path.empty()) url_.path.pop_back();
    }

    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    // Returns the error text, so an empty optional means success. Hosts of non-special schemes are
    // read as opaque, not as domains.
    std::optional<std::string> set_host(std::string_view text) {
        auto host = parse_host_text(text, !special());
        if (!host) return host.error();
        url_.host_kind = host->kind;
        url_.host = std::move(host->text);
        return std::nullopt;
    }

    /// "?" starts the query, "#" the fragment; true when `c` was one of them.
    bool start_query_or_fragment(int c) {
        if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else {
            return false;
        }
        return true;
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
                        // With a base of the same scheme, "https:x" is a path relative to it;
                        // without one, the branch below leads to x as the host.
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
                    // There was no scheme after all, as in "a/b" or plain "abc". The loop turns -1
                    // into 0, so NoScheme starts over at the first byte.
                    p_ = -1;
                }
                return std::nullopt;
            case State::NoScheme:
                // An opaque base has no segments to resolve against, so it takes a fragment and
                // nothing else: "#f" on "mailto:x" gives "mailto:x#f".
                if (!base_ || (base_->opaque_path && c != '#'))
                    return "missing-scheme-non-relative-URL";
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
                // Set before slash() below, which asks whether the scheme is special: on an https
                // base a backslash counts as a slash.
                url_.scheme = base_->scheme;
                if (slash(c)) {
                    state_ = State::RelativeSlash;
                    return std::nullopt;
                }
                copy_authority_from_base();
                url_.path = base_->path;
                url_.query = base_->query;
                if (!start_query_or_fragment(c) && c != kEnd) {
                    url_.query.reset();
                    shorten_path();
                    state_ = State::Path;
                    --p_;
                }
                return std::nullopt;
            case State::RelativeSlash:
                // "//h/x" keeps only the scheme of the base, while "/x" keeps the authority too
                // and starts from an empty path.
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
                    // An earlier "@" proves to be part of the credentials once another follows, so
                    // it is put back encoded: "a@b@h" gives the username "a%40b" and the host "h".
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        // The first colon separates and later ones are encoded, so "u:p:q@h" has
                        // the password "p%3Aq". The flag outlives the loop, so text before a
                        // second "@" still goes to the password.
                        if (b == ':' && !password_seen_) {
                            password_seen_ = true;
                            continue;
                        }
                        append_encoded(password_seen_ ? url_.password : url_.username,
                                       static_cast<unsigned char>(b), EncodeSet::Userinfo);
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
                            // Checked after each digit, so value is at most 65535 before the next
                            // multiplication and cannot overflow, however long the number is.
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
                    if (!start_query_or_fragment(c) && c != kEnd) {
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
                        // As the last segment, ".." leaves an empty one behind to keep the
                        // trailing slash: "/a/b/.." turns [a, b] into [a, ""], written "/a/". If a
                        // slash follows, the next segment takes that place.
                        if (!slash(c)) url_.path.emplace_back();
                    } else if (single_dot(buffer_)) {
                        if (!slash(c)) url_.path.emplace_back();
                    } else {
                        // A drive can only be the first segment of a file URL. Storing it as "C:"
                        // is what lets shorten_path recognise it.
                        if (url_.scheme == "file" && url_.path.empty() &&
                            windows_drive_letter(buffer_))
                            buffer_[1] = ':';
                        url_.path.push_back(buffer_);
                    }
                    buffer_.clear();
                    (void)start_query_or_fragment(c);
                } else {
                    // "%" itself is not encoded, so escapes already in the input are not encoded
                    // twice: "a%20b" stays as it is.
                    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                return std::nullopt;
            case State::OpaquePath:
                if (start_query_or_fragment(c) || c == kEnd) return std::nullopt;
                // A space just before "?" or "#" is encoded, so the path never ends in a raw
                // space that would be lost once the query and fragment are gone.
                if (c == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#')) {
                    append_percent(*url_.opaque_path, static_cast<unsigned char>(c));
                } else {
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
                if (c != kEnd)
                    append_encoded(*url_.fragment, static_cast<unsigned char>(c),
                                   EncodeSet::Fragment);
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::string in_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    // Signed, because a step back from the first byte makes it -1 until the loop adds one.
    std::ptrdiff_t p_ = 0;
    // The part being read: lowered in Scheme, raw for credentials, host and port, encoded in Path.
    // States empty it before they hand over, except for the drive letter case in FileHost.
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool password_seen_ = false;
    bool inside_brackets_ = false;
};

/// The input as the parser reads it: UTF-8 with ill-formed bytes as U+FFFD, without leading
/// and trailing C0 controls and spaces, and without any tab or line break.
std::string prepared(std::string_view input) {
    std::string text = to_valid_utf8(input);
    const auto first = std::find_if(text.begin(), text.end(),
                                    [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    const auto last = std::find_if(text.rbegin(), text.rend(),
                                   [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    // Blank input must stop here: first would be the end and last.base() the beginning, a reversed
    // range for the copy below.
    if (first == text.end()) return {};
    std::string out;
    std::copy_if(first, last.base(), std::back_inserter(out),
                 [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    return out;
}

}  // namespace

// The parser drops a port by this table and port_or_default restores it, so a change here also
// changes which ports href writes.
std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<std::string> file_url_from_path(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    // "+" is encoded too: a reader that decodes with a form decoder (Java's URLDecoder) takes a
    // raw "+" for a space.
    static constexpr std::string_view kKept = "!$&'()*,-./:;=@_~";
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_alpha(byte) || is_digit(byte) || kKept.find(c) != std::string_view::npos) {
            url += c;
        } else {
            append_percent(url, byte);
        }
    }
    return url;
}

Result<Url, std::string> Url::parse(std::string_view input, const Url* base) {
    return Parser(prepared(input), base).run();
}

// Bypasses the state machine, so nothing is trimmed, and "h:80" or "h/x" fails because ":" and "/"
// are forbidden in a host.
std::optional<std::string> Url::parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    auto host = parse_host_text(input, false);
    if (!host) return std::nullopt;
    return std::move(host->text);
}

bool Url::is_special() const {
    return special_scheme(scheme);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    return port ? port : default_port_of(scheme);
}

// A slash goes before each segment, so an empty path gives "", a single empty segment "/", and [a,
// ""] gives "/a/".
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
