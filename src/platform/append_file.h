#pragma once
// Appending whole records to a shared file that several threads and processes write at once.

#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace veltra::platform {

/// Opens the file `name` in the open folder `folder` (creating it when missing, mode 0666 less
/// the umask) with O_APPEND and writes `bytes` in one write call, so concurrent appenders
/// never interleave inside a record. A link at `name` is refused (ELOOP), never followed.
/// Should the system take fewer bytes (a full disk), the rest follows and the error, if any,
/// is returned.
[[nodiscard]] tl::expected<void, std::error_code> append_to_file_at(int folder,
                                                                    const std::string& name,
                                                                    std::string_view bytes);

}  // namespace veltra::platform
