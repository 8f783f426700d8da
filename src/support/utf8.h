#pragma once
// UTF-8 checks for text from outside (file names, archive entries).

#include <filesystem>
#include <string>
#include <string_view>

namespace veltra {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
/// above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

/// The text with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

/// A path as UTF-8 text for messages and names, with replacement characters where its
/// bytes are not UTF-8.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace veltra
