#pragma once
// Random identifiers from the operating system's random source.

#include <cstddef>
#include <optional>
#include <string>

namespace veltra {

/// `bytes` random bytes as lower-case hexadecimal digits (32 bytes: 64 digits); nothing
/// when the random source fails.
[[nodiscard]] std::optional<std::string> random_hex_id(std::size_t bytes = 32);

}  // namespace veltra
