#pragma once
// The built-in trusted root of the update repository, written by the build.

#include <string_view>

namespace veltra::update {

/// The root metadata every repository load may start from (canonical JSON bytes).
[[nodiscard]] std::string_view trusted_root();

}  // namespace veltra::update
