/*
 * Turns bytes into Base64 text and back. Both encode overloads end in one loop that packs three
 * bytes into a 24-bit number and cuts it into four 6-bit indexes into the alphabet. The decoder
 * runs the same packing backwards, four characters at a time, and its string variant only copies
 * the resulting bytes. No state is kept between calls.
 */
#include "support/base64.h"

namespace veltra {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the exact
    // final length.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v =
            std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(kAlphabet[v >> 6 & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // A single leftover byte fills one index and the top two bits of the next, whose other four
    // bits stay zero: 'M' (0x4D) gives indexes 19 and 16, so "TQ==".
    if (size - i == 1) {
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out += "==";
    } else if (size - i == 2) {
        std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(kAlphabet[v >> 6 & 63]);
        out.push_back('=');
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

std::string base64_encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // The loop below reads whole groups of four without further bounds checks, so it relies on
    // this test.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int s = 0;
            if (j < data_chars) {
                s = sextet(text[i + j]);
                if (s < 0) return std::nullopt;  // also '=' before the final padding
            }
            // Padding places shift in zeros, so the decoded bytes sit at the same bit positions in
            // short groups as in full ones.
            v = v << 6 | static_cast<std::uint32_t>(s);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(v));
        // Unused bits of the last character must be zero: one canonical text per bytes.
        if (data_chars == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        // "TWE=" passes, but "TWF=" leaves 0x40 in the low byte and is refused.
        if (data_chars == 3 && (v & 0xFF) != 0) return std::nullopt;
    }
    return out;
}

std::optional<std::string> base64_decode_to_string(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace veltra
