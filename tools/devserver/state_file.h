#pragma once
// Reading a file of the world's state folder, which anyone may have put there: no link is
// followed at its name, a FIFO is never waited on, and a file too large is refused by its size
// before a byte of it is read.

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace veltra::devserver {

/// The whole of a state file: nothing when there is none, else its bytes when it is a regular
/// file of at most `max_bytes`. The error says what is wrong with it, to follow its path in a
/// sentence ("is a FIFO, not a regular file").
[[nodiscard]] Result<std::optional<std::string>, std::string> read_state_file(const std::filesystem::path& file,
                                                                              std::uint64_t max_bytes);

}  // namespace veltra::devserver
