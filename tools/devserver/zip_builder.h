#pragma once
// ZIP archives built in memory for the world's content (installer jars, library jars).

#include <string>
#include <utility>
#include <vector>

namespace veltra::devserver {

/// One entry: its name inside the archive and its bytes.
using ZipEntry = std::pair<std::string, std::string>;

/// The archive of `entries` in order, deflated. Throws std::runtime_error when libzip
/// fails (content is built at start, before the world serves anything).
[[nodiscard]] std::string build_zip(const std::vector<ZipEntry>& entries);

}  // namespace veltra::devserver
