#pragma once
// The fully resolved form of a path whose last component may not exist yet, for renames that
// must name their source and destination without any relative or linked folder left in them.

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

namespace veltra::platform {

/// The path's parent folder (the current folder when it has none) resolved to its canonical
/// form (links and "..", "." removed; the folder must exist), with the file name appended.
/// A path without a file name ("a/..", "/", "dir/") fails with `invalid_argument`.
[[nodiscard]] tl::expected<std::filesystem::path, std::error_code> canonical_target_path(
    const std::filesystem::path& path);

}  // namespace veltra::platform
