#pragma once
// Text helpers of the Java code: child output, once made valid UTF-8 (support/utf8.h), is
// trimmed and cut by code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::game {

/// Valid UTF-8 text without Unicode White_Space at both ends.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

/// The first `count` code points of valid UTF-8 text.
[[nodiscard]] std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace veltra::game
