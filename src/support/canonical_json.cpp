/*
 * Writes a JSON value as one fixed sequence of bytes. A recursive walk appends to a single output
 * string: write_value picks the form by the value's type, and write_object sorts the members and
 * calls back into it for each one. The first value without a permitted form leaves its reason in
 * the shared fault text and returns false, which each level above passes on at once.
 * canonical_json then drops the partial output and returns only the error.
 */
#include "support/canonical_json.h"

#include <algorithm>
#include <vector>

#include "support/utf8.h"

namespace veltra {
namespace {

bool write_value(const nlohmann::json& value, std::string& out, std::string& fault);

// Control bytes such as a line feed go out raw, so the result is not always text a strict JSON
// parser accepts. UTF-8 is not checked here; both callers do that first.
void write_string(const std::string& text, std::string& out) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

bool write_object(const nlohmann::json& value, std::string& out, std::string& fault) {
    // nlohmann keeps members in std::less order already; sort again so an ordered_json
    // converted by the caller cannot change the bytes.
    std::vector<const std::string*> names;
    names.reserve(value.size());
    for (const auto& [name, member] : value.items()) {
        // For an object, items() refers to the key stored in the object itself, so these pointers
        // hold as long as `value` is not changed.
        names.push_back(&name);
    }
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) {
        return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end(),
                                            [](char x, char y) {
                                                // Where char is signed, bytes from 0x80 up would
                                                // compare as negative and sort before ASCII.
                                                // Compared as unsigned, "z" (0x7A) comes before "é"
                                                // (0xC3 0xA9) on every platform.
                                                return static_cast<unsigned char>(x) <
                                                       static_cast<unsigned char>(y);
                                            });
    });
    out.push_back('{');
    bool first = true;
    for (const std::string* name : names) {
        if (!first) out.push_back(',');
        first = false;
        if (!is_valid_utf8(*name)) {
            fault = "member name is not valid UTF-8";
            return false;
        }
        write_string(*name, out);
        out.push_back(':');
        if (!write_value(value.at(*name), out, fault)) return false;
    }
    out.push_back('}');
    return true;
}

bool write_value(const nlohmann::json& value, std::string& out, std::string& fault) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            return true;
        case nlohmann::json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return true;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return true;
        // Integers above the signed 64-bit range, up to 18446744073709551615, are held in this
        // form and would print wrongly if read as signed.
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return true;
        // Refused by type, not by value: 1.0 fails although it is whole.
        case nlohmann::json::value_t::number_float:
            fault = "canonical JSON has no floating-point numbers";
            return false;
        case nlohmann::json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (!is_valid_utf8(text)) {
                fault = "string is not valid UTF-8";
                return false;
            }
            write_string(text, out);
            return true;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                if (!write_value(item, out, fault)) return false;
            }
            out.push_back(']');
            return true;
        }
        case nlohmann::json::value_t::object:
            return write_object(value, out, fault);
        // Reached by binary and discarded values, which nlohmann can hold but JSON text cannot
        // express.
        default:
            fault = "value has no JSON form";
            return false;
    }
}

}  // namespace

Result<std::string, JsonError> canonical_json(const nlohmann::json& value) {
    std::string out;
    std::string fault;
    if (!write_value(value, out, fault)) return fail(JsonError{std::move(fault)});
    return out;
}

}  // namespace veltra
