#pragma once
// The operating system's random source.

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltra::platform {

/// Fills the buffer from the kernel's random source (getrandom); false when it fails.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out);

}  // namespace veltra::platform
