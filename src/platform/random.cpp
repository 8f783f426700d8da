/*
 * Fills buffers from getrandom and draws single bits from the same source.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace veltra::platform {

bool fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `done`.
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool coin_flip() {
    std::uint8_t byte = 0;
    if (!fill_random(std::span(&byte, 1))) return false;
    return (byte & 1U) != 0;
}

}  // namespace veltra::platform
