#pragma once
// The operating system's random source.

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltra::platform {

/// Fills the buffer from the kernel's random source (getrandom); false when it fails.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out);

/// One random bit from the same source, for choices that must favour neither side; false
/// when the source fails.
[[nodiscard]] bool coin_flip();

}  // namespace veltra::platform
