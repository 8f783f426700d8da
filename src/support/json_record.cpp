/*
 * Turns parsed JSON values into typed fields and words the faults met on the way. `RecordReader`
 * judges the shape of a record in its constructor, then looks up each requested field, by name in
 * an object or by position in an array, and hands the member to the matching `decode_json`. Faults
 * are stored rather than returned, so `finish` must be called after the last field. Errors and the
 * reader point into the JSON value, which must outlive them.
 */
#include "support/json_record.h"

#include <algorithm>

namespace veltra {

Result<nlohmann::json, JsonError> parse_json_value(std::string_view text,
                                                  JsonReadOptions options) {
    // Set on this by-value copy, so the caller's choice for duplicates has no effect here.
    options.keep_later_duplicates = true;
    return parse_json_strict(text, options);
}

std::string describe_json_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Type::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Type::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Type::number_float:
            return "floating point `" + format_json_double(value.get<double>()) + "`";
        case Type::string: {
            // With `Replace`, bad UTF-8 in the found string cannot make the description itself
            // fail; the writer also adds the quotes and escapes.
            JsonWriter writer(JsonLayout::Compact, InvalidUtf8::Replace);
            writer.string(value.get_ref<const std::string&>());
            return "string " + std::move(writer).finish().value_or("\"\"");
        }
        case Type::array: return "sequence";
        case Type::object: return "map";
        default: return "value";
    }
}

JsonError invalid_json_type(const nlohmann::json& found, std::string_view expected) {
    return JsonError{"invalid type: " + describe_json_value(found) + ", expected " +
                         std::string(expected),
                     &found};
}

JsonError invalid_json_value(const nlohmann::json& found, std::string_view expected) {
    return JsonError{"invalid value: " + describe_json_value(found) + ", expected " +
                         std::string(expected),
                     &found};
}

std::string listed_names(std::span<const std::string_view> names) {
    std::string text;
    for (std::string_view name : names) {
        // Works as a separator test even for an empty name, since the backticks make `text`
        // non-empty after the first entry.
        if (!text.empty()) text += ", ";
        text += "`" + std::string(name) + "`";
    }
    return text;
}

Result<void, JsonError> refuse_unknown_fields(const nlohmann::json& value, std::span<const std::string_view> fields) {
    if (!value.is_object()) return {};
    for (const auto& item : value.items()) {
        const std::string& key = item.key();
        if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
            return fail(JsonError{"unknown field `" + quoted_json_key(key) + "`, expected one of " +
                                  listed_names(fields)});
        }
    }
    return {};
}

Result<void, JsonError> decode_json(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return fail(invalid_json_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

Result<void, JsonError> decode_json(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return fail(invalid_json_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

Result<void, JsonError> decode_json(const nlohmann::json& value, float& out) {
    if (!value.is_number()) return fail(invalid_json_type(value, "f32"));
    // Unsigned comes first because `is_number_integer` is true for it too, and
    // 18446744073709551615 read as int64 would become -1. Integers go straight to float because a
    // detour through double could round twice: 2^60 + 2^36 + 1 gives 2^60 + 2^37 directly, but
    // 2^60 by way of double.
    if (value.is_number_unsigned()) {
        out = static_cast<float>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        out = static_cast<float>(value.get<std::int64_t>());
    } else {
        out = static_cast<float>(value.get<double>());
    }
    return {};
}

Result<void, JsonError> decode_json(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return fail(invalid_json_type(value, "f64"));
    // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
    out = value.get<double>();
    return {};
}

Result<void, JsonError> decode_json(const nlohmann::json& value, std::filesystem::path& out) {
    if (!value.is_string()) return fail(invalid_json_type(value, "path string"));
    const auto& text = value.get_ref<const std::string&>();
    // Every system call would read the path only up to a NUL, and so reach another file.
    if (text.find('\0') != std::string::npos) return fail(invalid_json_value(value, "path string without NUL"));
    out = std::filesystem::path(text);
    return {};
}

Result<void, JsonError> decode_json(const nlohmann::json& value, nlohmann::json& out) {
    out = value;
    return {};
}

RecordReader::RecordReader(const nlohmann::json& value, std::string_view name, bool allow_array)
    : value_(value), name_(name) {
    if (value.is_object()) return;
    if (allow_array && value.is_array()) {
        positional_ = true;
        return;
    }
    // A constructor cannot return the fault, so it is kept: `find` then yields nothing for any
    // field, and `finish` reports it first.
    shape_fault_ = invalid_json_type(value, name_);
}

const nlohmann::json* RecordReader::find(std::string_view field, Presence presence) {
    if (shape_fault_) return nullptr;
    const nlohmann::json* member = nullptr;
    if (positional_) {
        // Advances even past the end, so that `position_` counts the fields asked for. With three
        // fields, `[1,2]` leaves the third absent, while `[1,2,3,4]` makes `finish` report length
        // 4 against 3 elements.
        const std::size_t index = position_++;
        if (index < value_.size()) member = &value_[index];
    } else {
        const auto it = value_.find(field);
        if (it != value_.end()) member = &*it;
    }
    if (member == nullptr && presence == Presence::Required && !missing_) {
        // Only the first missing field is kept; with no member to point at, the error points at
        // the record.
        missing_ = JsonError{"missing field `" + std::string(field) + "`", &value_};
    }
    return member;
}

// A fault from a nested value keeps its own, more precise address; only one without an address
// gets that of `member`. In an object, a bad `a` read after a bad `b` replaces it; in an array the
// earliest stays.
void RecordReader::type_fault(std::string_view field, const nlohmann::json& member, JsonError error) {
    if (error.value == nullptr) error.value = &member;
    // Members are met in ascending order of their names; the first of them that fails wins.
    if (!type_fault_ || (!positional_ && std::string(field) < type_fault_->first)) {
        type_fault_.emplace(std::string(field), std::move(error));
    }
}

// Reports one fault, in fixed order: shape, type, surplus elements, missing field. An array that
// is too short thus shows up as a missing field, if a required one was left without an element.
Result<void, JsonError> RecordReader::finish() {
    if (shape_fault_) return fail(*shape_fault_);
    if (type_fault_) return fail(type_fault_->second);
    if (positional_ && value_.size() > position_) {
        return fail(JsonError{"invalid length " + std::to_string(value_.size()) + ", expected " +
                              name_ + " with " + std::to_string(position_) + " elements",
                              &value_});
    }
    if (missing_) return fail(*missing_);
    return {};
}

void encode_json(JsonWriter& out, const std::string& value) { out.string(value); }
// Pointers convert to bool in preference to building a std::string, so without the header's
// deleted `const char*` overload a literal would land here and be written as `true`.
void encode_json(JsonWriter& out, bool value) { out.boolean(value); }
void encode_json(JsonWriter& out, const std::filesystem::path& value) { out.path(value); }
void encode_json(JsonWriter& out, const nlohmann::json& value) { out.value(value); }

}  // namespace veltra
