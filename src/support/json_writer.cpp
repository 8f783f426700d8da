/*
 * Builds JSON text in one string, with number formatting and string escaping done here. Each value
 * or key first passes through `before_value`, which adds the comma and line break its place calls
 * for, using a stack with one flag per open container. `key` leaves a mark that makes the next
 * value follow it directly. Bad UTF-8 does not stop the writing: under `Refuse` the first fault is
 * remembered and `finish` returns it in place of the text. Begin and end calls must be paired by
 * the caller, as `finish` does not check nesting.
 */
#include "support/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/utf8.h"

namespace veltra {
namespace {

/// Rewrites shortest scientific digits ("1.2345e+03") in the layout JSON readers expect of
/// us: plain decimals for moderate exponents, "1e20" / "1.5e-7" otherwise, and ".0" after a
/// whole number. `plain_limit` is the largest decimal exponent + 1 still written plainly.
std::string layout_shortest(std::string_view scientific, int plain_limit) {
    // Examples with `plain_limit` 16: "1.2345e+03" has digits 12345 and point 4, giving "1234.5";
    // "1.2e+03" gives "1200.0"; "1e-05" has point -4 and gives "0.00001"; "1.5e-07" has point -6
    // and gives "1.5e-7"; "1e+20" has point 21 and gives "1e20".
    std::string out;
    std::size_t pos = 0;
    if (!scientific.empty() && scientific[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    // The input must come from a finite value: "inf" and "nan" have no 'e', and the loop and
    // `substr` below rely on finding one.
    const std::size_t e = scientific.find('e', pos);
    std::string digits;
    for (std::size_t k = pos; k < e; ++k) {
        if (scientific[k] != '.') digits.push_back(scientific[k]);
    }
    // to_chars writes the exponent's sign always; from_chars takes only a minus.
    std::string_view exponent_text = scientific.substr(e + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Value = 0.d1d2d3... * 10^point, with `point` digits before the decimal point.
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    if (point >= length && point <= plain_limit) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= plain_limit) {
        // Here `point` is less than `length`, as the branch above took the rest, so at least one
        // digit follows the decimal point.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        // Printed from the parsed number, which drops the plus sign and leading zeros of the
        // `to_chars` form.
        out += std::to_string(exponent);
    }
    return out;
}

template <class F>
std::string format_shortest(F value, int plain_limit) {
    // Shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
    // out. The value keeps its own type F: 0.1f widened to double would print as
    // 0.10000000149011612.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return layout_shortest(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)),
                           plain_limit);
}

}  // namespace

// The limit counts digits before the decimal point: 1e15 is written as "1000000000000000.0", 1e16
// as "1e16".
std::string format_json_double(double value) { return format_shortest(value, 16); }

// For floats the switch comes earlier: 1e12 is still plain, 1e13 becomes "1e13".
std::string format_json_float(float value) { return format_shortest(value, 13); }

JsonWriter::JsonWriter(JsonLayout layout, InvalidUtf8 invalid_utf8)
    : layout_(layout), invalid_utf8_(invalid_utf8) {}

void JsonWriter::newline_indent() {
    out_.push_back('\n');
    // Depth is the number of open containers, so callers must push or pop `has_items_` before
    // calling.
    out_.append(has_items_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    // The separator was already written before the key, so the value adds none.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (layout_ == JsonLayout::Indented) newline_indent();
}

void JsonWriter::open(char bracket) {
    // Must run before the push, so that the comma and the item flag belong to the enclosing
    // container.
    before_value();
    out_.push_back(bracket);
    has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
    if (has_items_.empty()) return;
    const bool had_items = has_items_.back();
    // Popped before the line break, so the closing bracket lines up with the line that opened the
    // container. An empty container gets no break and stays `[]` or `{}`.
    has_items_.pop_back();
    if (had_items && layout_ == JsonLayout::Indented) newline_indent();
    out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    before_value();
    text(name, "key contains invalid UTF-8 characters");
    out_ += layout_ == JsonLayout::Indented ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::text(std::string_view utf8, std::string_view fault) {
    // Declared outside the `if` because `utf8` may be pointed at it and is read until the end of
    // the loop.
    std::string repaired;
    if (!is_valid_utf8(utf8)) {
        // An empty `fault_` means no fault yet, so the messages passed in must not be empty.
        if (invalid_utf8_ == InvalidUtf8::Refuse && fault_.empty()) fault_ = fault;
        repaired = to_valid_utf8(utf8);
        utf8 = repaired;
    }
    out_.push_back('"');
    for (const char ch : utf8) {
        // As a signed char, bytes from 0x80 up would be negative and pass the `< 0x20` test,
        // breaking multi-byte characters into escapes.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out_ += escape;
                } else {
                    out_.push_back(ch);
                }
        }
    }
    out_.push_back('"');
}

void JsonWriter::string(std::string_view utf8) {
    before_value();
    text(utf8, "string contains invalid UTF-8 characters");
}

void JsonWriter::path(const std::filesystem::path& value) {
    before_value();
    text(value.native(), "path contains invalid UTF-8 characters");
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::integer(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::number(double value) {
    before_value();
    // JSON has no infinity or NaN, and the formatter needs a finite value.
    out_ += std::isfinite(value) ? format_json_double(value) : "null";
}

void JsonWriter::number(float value) {
    before_value();
    out_ += std::isfinite(value) ? format_json_float(value) : "null";
}

void JsonWriter::value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::object:
            begin_object();
            // nlohmann::json keeps members in a std::map: ascending byte order already.
            for (const auto& [name, member] : value.items()) {
                key(name);
                // The parameter `value` hides the member function of that name, hence `this->`.
                // Recursion goes as deep as the value is nested.
                this->value(member);
            }
            end_object();
            break;
        case Type::array:
            begin_array();
            for (const auto& element : value) this->value(element);
            end_array();
            break;
        case Type::string: string(value.get_ref<const std::string&>()); break;
        case Type::boolean: boolean(value.get<bool>()); break;
        case Type::number_integer: integer(value.get<std::int64_t>()); break;
        // Kept apart from signed integers so that numbers above the int64 maximum keep their
        // value.
        case Type::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); break;
        case Type::number_float: number(value.get<double>()); break;
        // Besides null this takes nlohmann's binary and discarded values, which are also written
        // as null.
        default: null(); break;
    }
}

// Callable only on an rvalue, since it moves the text or the fault out and leaves the writer
// spent.
Result<std::string, JsonError> JsonWriter::finish() && {
    if (!fault_.empty()) return fail(JsonError{std::move(fault_)});
    return std::move(out_);
}

std::string to_json_text(const nlohmann::json& value, JsonLayout layout) {
    JsonWriter writer(layout, InvalidUtf8::Replace);
    writer.value(value);
    // Under `Replace` no fault is ever recorded, so the empty fallback is not reached.
    return std::move(writer).finish().value_or(std::string());
}

}  // namespace veltra
