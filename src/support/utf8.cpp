/*
 * Checks, repairs and walks UTF-8 text, with one table of lead bytes behind it all.
 * sequence_length applies that table to decide whether a sequence is well-formed, and
 * ill_formed_length says how far to skip when it is not. The repair and decoding loops pair the
 * two, so they agree on where each bad stretch ends. Trimming, counting and cutting are built on
 * next_code_point, which moves forward at least one byte per call and so ends their loops.
 */
#include "support/utf8.h"

#include <cstdint>

namespace veltra {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    // `i` must be below text.size(), since the lead byte is read unchecked; the later bytes are
    // read only after the length test.
    const Utf8Lead lead = utf8_lead(byte(i));
    const std::size_t length = lead.length;
    if (length <= 1) return length;
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < lead.low || byte(i + 1) > lead.high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

// Length of the maximal subpart of an ill-formed sequence starting at `i`: the longest prefix
// of a well-formed sequence there, at least one byte. Each one becomes a single U+FFFD.
std::size_t ill_formed_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const Utf8Lead lead = utf8_lead(byte(i));
    if (lead.length <= 1 || i + 1 >= text.size() || byte(i + 1) < lead.low || byte(i + 1) > lead.high) return 1;
    // The first two bytes fit, so the scan goes on until a byte breaks the sequence or the text
    // ends. E2 82 41 gives 2, leaving 41 to be read as "A"; E0 80 gives 1 above, because 80 is
    // below E0's lower bound of A0.
    std::size_t k = 2;
    while (k < lead.length && i + k < text.size() && byte(i + k) >= 0x80 && byte(i + k) <= 0xBF) ++k;
    return k;
}

}  // namespace

Utf8Lead utf8_lead(std::uint8_t lead) {
    if (lead < 0x80) return {1, 0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 A0 starts at U+0800, so a lower second byte would be overlong; ED 9F ends at U+D7FF,
        // just before the surrogates.
        return {3, static_cast<std::uint8_t>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<std::uint8_t>(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
        return {4, static_cast<std::uint8_t>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<std::uint8_t>(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    // Continuation bytes, C0 and C1 (overlong only) and F5 upwards start no sequence.
    return {0, 0x80, 0xBF};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    // Only a starting size: one bad byte becomes the three bytes of U+FFFD, so the result can be
    // longer than the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += ill_formed_length(text, i);
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    // `pos` must be below text.size(). E2 82 AC decodes as 0x2000 | 0x80 | 0x2C = U+20AC; a
    // truncated E2 82 gives one U+FFFD and moves `pos` by 2.
    const std::size_t length = sequence_length(text, pos);
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
    char32_t value = 0;
    switch (length) {
        case 1: value = byte(0); break;
        case 2: value = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu); break;
        case 3: value = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu); break;
        case 4:
            value = ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                    (byte(3) & 0x3Fu);
            break;
        default: pos += ill_formed_length(text, pos); return 0xFFFD;
    }
    pos += length;
    return value;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) (void)next_code_point(text, pos);
    return count;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    // text.size() stands for "nothing but white space so far", as no code point can start there.
    // For " a b " begin becomes 1 and end 4, which keeps the inner space.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!is_unicode_white_space(next_code_point(text, pos))) {
            if (begin == text.size()) begin = start;
            end = pos;
        }
    }
    return begin == text.size() ? std::string_view() : text.substr(begin, end - begin);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)next_code_point(text, pos);
    return text.substr(0, pos);
}

}  // namespace veltra
