/*
 * Draws random bytes into a temporary buffer and returns them as hexadecimal text, two digits a
 * byte.
 */
#include "platform/random_id.h"

#include <cstdint>
#include <vector>

#include "platform/random.h"
#include "support/hex.h"

namespace veltra {

std::optional<std::string> random_hex_id(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    if (!platform::fill_random(buffer)) return std::nullopt;
    return to_hex(buffer);
}

}  // namespace veltra
