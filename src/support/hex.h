#pragma once
// Hexadecimal text of bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

/// Lower-case hexadecimal digits, two per byte.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

/// Decodes hexadecimal digits of either case; nothing for an odd length or a non-digit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

/// True when the text is exactly `length` hexadecimal digits of either case.
[[nodiscard]] bool is_hex(std::string_view text, std::size_t length);

}  // namespace veltra
