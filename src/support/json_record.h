#pragma once
// Typed records from parsed JSON values. A record type binds itself by two free functions
// found by argument-dependent lookup, next to the type:
//
//   Result<void, JsonError> decode_json(const nlohmann::json& value, Record& out);
//   void encode_json(JsonWriter& out, const Record& value);
//
// `decode_json` usually walks the fields with a `RecordReader`; `encode_json` writes the
// members in declaration order. Common rules: exact, case-sensitive names; unknown members
// skipped; missing required fields and wrong types refused with short English descriptions
// ("missing field `id`", "invalid type: string \"x\", expected u8").

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace veltra {

/// Parses the generic JSON value: as strictly as `parse_json_strict`, except that a member
/// repeated in one object is no error and the later occurrence replaces the earlier.
[[nodiscard]] Result<nlohmann::json, JsonError> parse_json_value(std::string_view text,
                                                                 JsonReadOptions options = {});

/// "integer `5`", "string \"x\"", "null", "map" ...: how a description names a found value.
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);
/// "invalid type: <found>, expected <expected>".
[[nodiscard]] JsonError invalid_json_type(const nlohmann::json& found, std::string_view expected);
/// "invalid value: <found>, expected <expected>".
[[nodiscard]] JsonError invalid_json_value(const nlohmann::json& found, std::string_view expected);
/// "`a`, `b`, `c`": accepted names as a fault lists them.
[[nodiscard]] std::string listed_names(std::span<const std::string_view> names);
/// Refuses a member of `value` (an object) that is not one of `fields`: "unknown field `x`,
/// expected one of `a`, `b`". Anything else passes; the record reader judges the rest.
[[nodiscard]] Result<void, JsonError> refuse_unknown_fields(const nlohmann::json& value,
                                                            std::span<const std::string_view> fields);

// Decoders of the plain field types.
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, std::string& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, bool& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, float& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, double& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value,
                                                  std::filesystem::path& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value,
                                                  nlohmann::json& out);

/// Integers: a JSON number without fraction or exponent, inside the type's range.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, T& out) {
    // Built by appending: GCC 12's optimizer misreads `"i" + std::string` as an overlapping copy.
    std::string expected(std::is_signed_v<T> ? "i" : "u");
    expected += std::to_string(sizeof(T) * 8);
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail(invalid_json_value(value, expected));
        out = static_cast<T>(v);
        return {};
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) return fail(invalid_json_value(value, expected));
            if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                return fail(invalid_json_value(value, expected));
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                return fail(invalid_json_value(value, expected));
        }
        out = static_cast<T>(v);
        return {};
    }
    return fail(invalid_json_type(value, expected));
}

template <class T>
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value,
                                                  std::optional<T>& out);
template <class T>
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value,
                                                  std::vector<T>& out);

/// An optional value: null or absent gives none.
template <class T>
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value,
                                                  std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T decoded{};
    if (auto r = decode_json(value, decoded); !r) return r;
    out = std::move(decoded);
    return {};
}

/// A list: a JSON array of values.
template <class T>
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value,
                                                  std::vector<T>& out) {
    if (!value.is_array()) return fail(invalid_json_type(value, "a sequence"));
    out.clear();
    for (const auto& element : value) {
        T decoded{};
        if (auto r = decode_json(element, decoded); !r) return r;
        out.push_back(std::move(decoded));
    }
    return {};
}

/// Walks the fields of one record in declaration order. The record is a JSON object, or,
/// where the record allows it, an array of its field values in declaration order.
/// The first fault is kept; `finish` reports it (type faults before missing fields).
class RecordReader {
public:
    /// `name` is what descriptions call the record ("struct Settings").
    RecordReader(const nlohmann::json& value, std::string_view name, bool allow_array = false);

    /// A field that must be present (null counts as present and is decoded as such).
    template <class T>
    void required(std::string_view field, T& out) {
        decode_field(field, out, Presence::Required);
    }
    /// A field that keeps `out` (its default) when absent.
    template <class T>
    void with_default(std::string_view field, T& out) {
        decode_field(field, out, Presence::Default);
    }
    /// A field that is empty when absent or null.
    template <class T>
    void optional(std::string_view field, std::optional<T>& out) {
        decode_field(field, out, Presence::Default);
    }

    [[nodiscard]] Result<void, JsonError> finish();

private:
    enum class Presence { Required, Default };

    /// The member's value, or null when absent; records a missing required field.
    const nlohmann::json* find(std::string_view field, Presence presence);
    void type_fault(std::string_view field, const nlohmann::json& member, JsonError error);

    template <class T>
    void decode_field(std::string_view field, T& out, Presence presence) {
        const nlohmann::json* member = find(field, presence);
        if (member == nullptr) return;
        if (auto r = decode_json(*member, out); !r) type_fault(field, *member, std::move(r.error()));
    }

    const nlohmann::json& value_;
    std::string name_;
    bool positional_ = false;
    std::size_t position_ = 0;
    std::optional<JsonError> shape_fault_;
    std::optional<std::pair<std::string, JsonError>> type_fault_;
    std::optional<JsonError> missing_;
};

/// Converts a parsed value into the record type the caller expects. A description has no
/// line and column: the text was already parsed.
template <class T>
[[nodiscard]] Result<T, JsonError> from_json_value(const nlohmann::json& value) {
    T out{};
    if (auto r = decode_json(value, out); !r) return fail(std::move(r.error()));
    return out;
}

/// Reads a value of type T from JSON text taken from `source`, piece by piece. A record is
/// read strictly (a member given twice is "duplicate field `a`"), and a fault of its content
/// is placed like a fault of the text ("missing field `id` at line 4 column 1"). The generic
/// JSON value (T = nlohmann::json) keeps the later of repeated members instead.
template <class T>
[[nodiscard]] Result<T, JsonError> read_json_text(const JsonByteSource& source,
                                                  JsonReadOptions options = {}) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        options.keep_later_duplicates = true;
        return parse_json_stream(source, options);
    } else {
        options.keep_later_duplicates = false;
        auto document = parse_json_placed(source, options);
        if (!document) return fail(std::move(document.error()));
        auto record = from_json_value<T>(document->value);
        if (!record) {
            return fail(JsonError{record.error().description + document->place(record.error().value)});
        }
        return std::move(*record);
    }
}

/// `read_json_text` of text already in memory: a record read from bytes names the place of
/// its fault as one read from a file does.
template <class T>
[[nodiscard]] Result<T, JsonError> read_json_text(std::string_view text,
                                                  JsonReadOptions options = {}) {
    const JsonByteSource source =
        [text](std::span<char> buffer) mutable -> Result<std::size_t, std::string> {
        const std::size_t count = std::min(buffer.size(), text.size());
        std::copy_n(text.data(), count, buffer.data());
        text.remove_prefix(count);
        return count;
    };
    return read_json_text<T>(source, std::move(options));
}

// Writers of the plain field types, for records' `encode_json`.
void encode_json(JsonWriter& out, const std::string& value);
void encode_json(JsonWriter& out, bool value);
void encode_json(JsonWriter& out, const std::filesystem::path& value);
void encode_json(JsonWriter& out, const nlohmann::json& value);
void encode_json(JsonWriter& out, const char* value) = delete;

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void encode_json(JsonWriter& out, T value) {
    if constexpr (std::is_signed_v<T>) {
        out.integer(value);
    } else {
        out.unsigned_integer(value);
    }
}

template <class T>
    requires std::is_floating_point_v<T>
void encode_json(JsonWriter& out, T value) {
    out.number(value);
}

template <class T>
void encode_json(JsonWriter& out, const std::optional<T>& value);
template <class T>
void encode_json(JsonWriter& out, const std::vector<T>& values);

template <class T>
void encode_json(JsonWriter& out, const std::optional<T>& value) {
    if (value) {
        encode_json(out, *value);
    } else {
        out.null();
    }
}

template <class T>
void encode_json(JsonWriter& out, const std::vector<T>& values) {
    out.begin_array();
    for (const auto& value : values) encode_json(out, value);
    out.end_array();
}

/// Serialises any record with an `encode_json` in the given layout.
template <class T>
[[nodiscard]] Result<std::string, JsonError> record_to_json_text(
    const T& value, JsonLayout layout = JsonLayout::Indented,
    InvalidUtf8 invalid_utf8 = InvalidUtf8::Refuse) {
    JsonWriter writer(layout, invalid_utf8);
    encode_json(writer, value);
    return std::move(writer).finish();
}

}  // namespace veltra
