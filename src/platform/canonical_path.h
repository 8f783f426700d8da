#pragma once
// The fully resolved form of a path whose last component may not exist yet, for renames that
// must name their source and destination without any relative or linked folder left in them.

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

namespace veltra::platform {

/// The path's parent folder (the current folder when it has none) resolved to its canonical
/// form (links and "..", "." removed; the folder must exist), with the file name appended.
/// The file name is the last component that is not "." ("dir/x/" and "dir/x/." name x in
/// dir); a path without one ("a/..", "/", ".") fails with `invalid_argument`. Native paths
/// need no wide form here: the result is a plain path.
[[nodiscard]] tl::expected<std::filesystem::path, std::error_code> final_wide_path(
    const std::filesystem::path& path);

}  // namespace veltra::platform
