/*
 * Trims and cuts UTF-8 text by stepping through it one code point at a time. Both public functions
 * rely on the same decoder for the length of each step, so malformed input could send it past the
 * end. The results are views into the caller's buffer and must not outlive it.
 */
#include "game/java_text.h"

#include <cstdint>

namespace veltra::game {
namespace {

// Decodes one code point of valid UTF-8 at `pos` (the text is known to be valid).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    // The cast stops bytes from 0x80 up turning negative where char is signed, which would make
    // them pass as ASCII below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // For example C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    if (lead < 0xE0) {
        length = 2;
        return ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    }
    if (lead < 0xF0) {
        length = 3;
        return ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    }
    length = 4;
    return ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
           (byte(3) & 0x3Fu);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    // `end` follows the last code point that is not a space, so inner spaces survive: " a b " has
    // begin 1 and end 2, then 4, giving "a b".
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        std::size_t len;
        char32_t c = decode_at(text, pos, len);
        pos += len;
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        std::size_t len;
        decode_at(text, pos, len);
        pos += len;
    }
    return text.substr(0, pos);
}

}  // namespace veltra::game
