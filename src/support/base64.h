#pragma once
// Base64 of RFC 4648 (standard alphabet, with padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string base64_encode(std::string_view bytes);

/// Strict decoding: nothing for a length that is not a multiple of 4, a character outside
/// the standard alphabet (whitespace included), padding anywhere but at the end, or unused
/// trailing bits that are not zero. The empty text decodes to no bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

/// As `base64_decode`, with the bytes returned as a string.
[[nodiscard]] std::optional<std::string> base64_decode_to_string(std::string_view text);

}  // namespace veltra
