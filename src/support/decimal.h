#pragma once
// Whole numbers read from text the same way on every machine: std::from_chars, never the
// C library's strto* family, whose accepted forms may follow the process locale.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace veltra {

/// The unsigned decimal number that `text` is, digits only (no sign, no space), or nothing
/// when the text is empty, holds anything else, or is too large for `T`.
template <class T>
[[nodiscard]] std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace veltra
