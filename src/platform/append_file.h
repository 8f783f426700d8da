#pragma once
// Appending whole records to a shared file that several threads and processes write at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace veltra::platform {

/// Opens (creating when missing, mode 0666 less the umask) `path` with O_APPEND and writes
/// `bytes` in one write call, so concurrent appenders never interleave inside a record.
/// Should the system take fewer bytes (a full disk), the rest follows and the error, if
/// any, is returned.
[[nodiscard]] tl::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                                 std::string_view bytes);

/// The same for the file `name` in the open folder `folder`; a link at `name` is refused
/// (ELOOP), never followed.
[[nodiscard]] tl::expected<void, std::error_code> append_to_file_at(int folder, const std::string& name,
                                                                    std::string_view bytes);

}  // namespace veltra::platform
