#pragma once
// UTF-8 checks for text from outside (file names, archive entries) and code point helpers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltra {

/// How a UTF-8 sequence that begins with `lead` goes on: its length in bytes (1 for ASCII, 0
/// when the byte begins none) and the range of its second byte (the others lie in 0x80-0xBF;
/// the range leaves out overlong forms, surrogates and what lies above U+10FFFF).
struct Utf8Lead {
    std::size_t length;
    std::uint8_t low;
    std::uint8_t high;
};
[[nodiscard]] Utf8Lead utf8_lead(std::uint8_t lead);

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
/// above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

/// The text with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

/// A path as UTF-8 text for messages and names, with replacement characters where its
/// bytes are not UTF-8.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

/// True when the path holds a NUL, which every system call would take for the path's end.
[[nodiscard]] inline bool holds_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

/// Decodes the code point at `pos` and moves `pos` past it; an ill-formed byte reads as
/// U+FFFD and moves `pos` by one.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

/// The number of code points, each ill-formed byte counted as one.
[[nodiscard]] std::size_t count_code_points(std::string_view text);

/// True for the Unicode White_Space characters.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

/// The text without Unicode White_Space at both ends.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

/// The first `count` code points of the text.
[[nodiscard]] std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace veltra
