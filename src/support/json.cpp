#include "support/json.h"

#include <exception>
#include <utility>
#include <vector>

#include "support/wipe.h"

namespace veltra {
namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// JSON Pointer text of a member name ("a/b" -> "a~1b").
std::string escape_pointer_token(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest says where
// and what.
std::string strip_exception_prefix(std::string message) {
    if (!message.empty() && message.front() == '[') {
        auto end = message.find("] ");
        if (end != std::string::npos) message.erase(0, end + 2);
    }
    return message;
}

// Builds the document like nlohmann's own DOM parser, refusing what the strict rules refuse.
class StrictBuilder : public nlohmann::json_sax<json> {
public:
    StrictBuilder(int max_depth, bool keep_later_duplicates)
        : max_depth_(max_depth), keep_later_duplicates_(keep_later_duplicates) {}

    json take_result() { return std::move(root_); }
    const std::string& error() const { return error_; }

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool value) override { return put(json(value)); }
    bool number_integer(number_integer_t value) override { return put(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
    bool number_float(number_float_t value, const string_t& literal) override {
        // nlohmann turns an integer literal beyond 64 bits into a float silently. The literal
        // it hands over carries the process locale's decimal separator (a comma under
        // ru_RU), so an integer is told by its characters: a sign and digits only.
        if (literal.find_first_not_of("-0123456789") == string_t::npos) {
            return refuse("integer " + literal + " does not fit in 64 bits at " + where(true));
        }
        return put(json(value));
    }
    bool string(string_t& value) override { return put(json(std::move(value))); }
    bool binary(binary_t&) override { return refuse("binary value in a JSON text"); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Frame& frame = frames_.back();
        auto& object = frame.container->get_ref<json::object_t&>();
        if (const auto earlier = object.find(name); earlier != object.end()) {
            if (!keep_later_duplicates_) {
                return refuse("member \"" + name + "\" repeated in the object at " + where());
            }
            // The dropped value may hold a token an answer repeated: its texts are wiped
            // before the memory is released.
            wipe_json(earlier->second);
            object.erase(earlier);
        }
        frame.key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        return refuse(strip_exception_prefix(ex.what()));
    }

private:
    struct Frame {
        json* container;
        std::string key;  // the member being read, for objects
    };

    bool open(json&& container) {
        if (static_cast<int>(frames_.size()) >= max_depth_) {
            return refuse("nesting deeper than " + std::to_string(max_depth_) + " levels at " +
                          where(true));
        }
        json* placed = add(std::move(container));
        frames_.push_back(Frame{placed, {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    bool put(json&& value) {
        add(std::move(value));
        return true;
    }

    // Places a value into the innermost container (or as the document) and returns it.
    json* add(json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.container->is_array()) {
            auto& array = frame.container->get_ref<json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto& object = frame.container->get_ref<json::object_t&>();
        return &object.emplace(frame.key, std::move(value)).first->second;
    }

    // The JSON Pointer of the innermost container, or with `next_value` of the value being
    // read into it, for messages.
    std::string where(bool next_value = false) const {
        std::string pointer;
        const std::size_t count = frames_.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Frame& frame = frames_[i];
            const bool last = i + 1 == count;
            if (last && !next_value) break;
            if (frame.container->is_array()) {
                const std::size_t size = frame.container->size();
                pointer += "/" + std::to_string(last ? size : size - 1);
            } else {
                pointer += "/" + escape_pointer_token(frame.key);
            }
        }
        return pointer.empty() ? "the top-level value" : "\"" + pointer + "\"";
    }

    bool refuse(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    int max_depth_;
    bool keep_later_duplicates_;
    json root_;
    std::vector<Frame> frames_;
    std::string error_;
};

}  // namespace

Result<nlohmann::json, JsonError> parse_json_strict(std::string_view text,
                                                    const JsonReadOptions& options) {
    if (text.size() > options.max_bytes) {
        return fail(JsonError{"document of " + std::to_string(text.size()) +
                              " bytes exceeds the limit of " + std::to_string(options.max_bytes) +
                              " bytes"});
    }
    if (text.starts_with(kBom)) {
        if (!options.allow_bom) {
            return fail(JsonError{"document begins with a byte-order mark"});
        }
        text.remove_prefix(kBom.size());
    }
    try {
        StrictBuilder builder(options.max_depth, options.keep_later_duplicates);
        const bool ok =
            json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
        if (!ok) {
            const std::string& error = builder.error();
            return fail(JsonError{error.empty() ? "malformed JSON document" : error});
        }
        return builder.take_result();
    } catch (const nlohmann::json::exception& ex) {
        return fail(JsonError{strip_exception_prefix(ex.what())});
    } catch (const std::exception& ex) {
        return fail(JsonError{std::string("JSON document could not be read: ") + ex.what()});
    }
}

}  // namespace veltra
