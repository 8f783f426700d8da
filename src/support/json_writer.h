#pragma once
// Writes JSON text value by value, in the launcher's two layouts: the indented layout of the
// state files (two spaces per level, no final line break) and the compact one-line layout of
// the diagnostics log. Numbers and strings are written by our own rules, not nlohmann's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/result.h"

namespace veltra {

enum class JsonLayout {
    /// One member or element per line, two spaces per level, ": " after a name.
    Indented,
    /// No spaces or line breaks at all.
    Compact,
};

/// What the writer does with text that is not valid UTF-8.
enum class InvalidUtf8 {
    /// The whole write fails (the first fault is kept and reported by `finish`).
    Refuse,
    /// Each bad sequence becomes U+FFFD; the write goes on.
    Replace,
};

/// Builds one JSON document. The caller calls the member functions in document order
/// (a `key` before every value inside an object). Nothing throws.
class JsonWriter {
public:
    explicit JsonWriter(JsonLayout layout = JsonLayout::Indented,
                        InvalidUtf8 invalid_utf8 = InvalidUtf8::Refuse);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    /// The name of the next member of the open object.
    void key(std::string_view name);

    void string(std::string_view utf8);
    /// A path as text; a path that is not valid UTF-8 fails the write with
    /// "path contains invalid UTF-8 characters" (or is replaced, by the writer's rule).
    void path(const std::filesystem::path& value);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    /// Shortest text that reads back as the same double; a whole value keeps ".0";
    /// a value that is not finite is written as null.
    void number(double value);
    /// As above, shortest for a 32-bit float (1200.0f is "1200.0", 0.1f is "0.1").
    void number(float value);
    /// A parsed JSON value; object members come out in ascending byte order of their names.
    void value(const nlohmann::json& value);

    /// The finished text, or the first fault met while writing.
    [[nodiscard]] Result<std::string, JsonError> finish() &&;

private:
    void before_value();
    void text(std::string_view utf8, std::string_view fault);
    void open(char bracket);
    void close(char bracket);
    void newline_indent();

    JsonLayout layout_;
    InvalidUtf8 invalid_utf8_;
    std::string out_;
    // One entry per open object or array: whether it holds anything yet.
    std::vector<bool> has_items_;
    bool after_key_ = false;
    std::string fault_;
};

/// Formats a finite double as JSON the way `JsonWriter::number` does.
[[nodiscard]] std::string format_json_double(double value);
/// Formats a finite float as JSON the way `JsonWriter::number` does.
[[nodiscard]] std::string format_json_float(float value);

/// Serialises a parsed JSON value in the given layout, invalid UTF-8 replaced.
[[nodiscard]] std::string to_json_text(const nlohmann::json& value,
                                       JsonLayout layout = JsonLayout::Indented);

}  // namespace veltra
