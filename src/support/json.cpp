#include "support/json.h"

#include <exception>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/wipe.h"

namespace veltra {
namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The bytes of a text or a stream as the lexer takes them, one at a time, with the place of
// the last byte taken and of the one before (a number is known to end only when the lexer
// has taken the byte after it).
class JsonInput {
public:
    explicit JsonInput(std::string_view text) : chunk_(text) {}
    JsonInput(const JsonByteSource& source, std::size_t max_bytes)
        : source_(&source), max_bytes_(max_bytes), buffer_(64 * 1024) {}

    // Fills the first piece of a stream with at least the length of a byte-order mark (or all
    // there is), then tells whether it begins with one.
    bool starts_with_bom() {
        if (source_ != nullptr) {
            while (!stopped_ && filled_ < kBom.size()) fill();
            chunk_ = std::string_view(buffer_.data(), filled_);
        }
        return chunk_.starts_with(kBom);
    }
    void skip_bom() { offset_ += kBom.size(); }

    bool at_end() {
        if (offset_ < chunk_.size()) return false;
        if (source_ != nullptr && !stopped_) {
            offset_ = 0;
            filled_ = 0;
            fill();
            chunk_ = std::string_view(buffer_.data(), filled_);
            if (!chunk_.empty()) return false;
        }
        eof_seen_ = true;
        return true;
    }
    char current() const { return chunk_[offset_]; }
    void advance() {
        previous_ = last_;
        const char byte = chunk_[offset_];
        if (byte == '\n') {
            ++last_.line;
            last_.column = 0;
        } else {
            ++last_.column;
        }
        // The lexer ends a text at a zero byte as at its end: the first one met is kept, and
        // a value followed by it is refused.
        if (byte == '\0' && !zero_byte_) zero_byte_ = last_;
        ++offset_;
    }

    // The place of the last byte taken, or for a number, of its last digit.
    JsonTextPosition last() const { return last_; }
    JsonTextPosition number_end() const { return eof_seen_ ? last_ : previous_; }
    bool eof_seen() const { return eof_seen_; }
    const std::optional<JsonTextPosition>& zero_byte() const { return zero_byte_; }
    const std::optional<std::string>& stream_fault() const { return stream_fault_; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        Iterator() = default;
        explicit Iterator(JsonInput* input) : input_(input) {}
        char operator*() const { return input_->current(); }
        Iterator& operator++() {
            input_->advance();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        // An iterator without input is the end; one with input is there once it is exhausted.
        bool operator==(const Iterator& other) const { return ended() == other.ended(); }

    private:
        bool ended() const { return input_ == nullptr || input_->at_end(); }
        JsonInput* input_ = nullptr;
    };

private:
    // Appends what the source gives to the buffer; stops the stream at its end, a read fault
    // or the size limit.
    void fill() {
        auto got = (*source_)(std::span<char>(buffer_.data() + filled_, buffer_.size() - filled_));
        if (!got) {
            stream_fault_ = std::move(got.error());
            stopped_ = true;
            return;
        }
        if (*got == 0) {
            stopped_ = true;
            return;
        }
        total_ += *got;
        if (total_ > max_bytes_) {
            stream_fault_ = "document exceeds the limit of " + std::to_string(max_bytes_) + " bytes";
            stopped_ = true;
            return;
        }
        filled_ += *got;
    }

    std::string_view chunk_;
    std::size_t offset_ = 0;
    const JsonByteSource* source_ = nullptr;
    std::size_t max_bytes_ = 0;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
    std::uint64_t total_ = 0;
    bool stopped_ = false;
    bool eof_seen_ = false;
    std::optional<std::string> stream_fault_;
    std::optional<JsonTextPosition> zero_byte_;
    JsonTextPosition last_;
    JsonTextPosition previous_;
};

// The short description of a fault nlohmann's lexer or parser met, by what it was reading.
std::string describe_syntax_fault(const nlohmann::detail::exception& ex, bool after_value,
                                  bool at_end) {
    if (ex.id == 406) return "number out of range";
    if (after_value) return "trailing characters";
    const std::string_view what = ex.what();
    const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    // A fault met because the text ran out, not at a token in the wrong place.
    if (at_end && (has("unexpected end of input") || has("- invalid "))) {
        if (has("invalid string")) return "EOF while parsing a string";
        if (has("while parsing array")) return "EOF while parsing a list";
        if (has("while parsing object")) return "EOF while parsing an object";
        return "EOF while parsing a value";
    }
    if (has("invalid string: control character")) {
        return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (has("invalid string: ill-formed UTF-8") || has("surrogate")) return "invalid unicode code point";
    if (has("invalid string")) return "invalid escape";
    if (has("invalid number")) return "invalid number";
    if (has("while parsing array")) return "expected `,` or `]`";
    if (has("while parsing object key")) return "key must be a string";
    if (has("while parsing object separator")) return "expected `:`";
    if (has("while parsing object")) return "expected `,` or `}`";
    return "expected value";
}

// Builds the document like nlohmann's own DOM parser, refusing what the strict rules refuse,
// and with `ends` keeps where each value ends.
class StrictBuilder : public nlohmann::json_sax<json> {
public:
    StrictBuilder(JsonInput& input, int max_depth, bool keep_later_duplicates, PlacedJson* placed)
        : input_(input), max_depth_(max_depth), keep_later_duplicates_(keep_later_duplicates),
          placed_(placed) {}

    json take_result() { return std::move(root_); }
    const std::string& error() const { return error_; }

    bool null() override { return put(json(nullptr), input_.last()); }
    bool boolean(bool value) override { return put(json(value), input_.last()); }
    bool number_integer(number_integer_t value) override { return put(json(value), input_.number_end()); }
    bool number_unsigned(number_unsigned_t value) override { return put(json(value), input_.number_end()); }
    bool number_float(number_float_t value, const string_t& literal) override {
        // nlohmann turns an integer literal beyond 64 bits into a float silently. The literal
        // it hands over carries the process locale's decimal separator (a comma under
        // ru_RU), so an integer is told by its characters: a sign and digits only.
        if (literal.find_first_not_of("-0123456789") == string_t::npos) {
            return refuse("number out of range", input_.number_end());
        }
        return put(json(value), input_.number_end());
    }
    bool string(string_t& value) override { return put(json(std::move(value)), input_.last()); }
    bool binary(binary_t&) override { return refuse("binary value in a JSON text", input_.last()); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Frame& frame = frames_.back();
        auto& object = frame.container->get_ref<json::object_t&>();
        if (const auto earlier = object.find(name); earlier != object.end()) {
            if (!keep_later_duplicates_) {
                return refuse("duplicate field `" + name + "`", input_.last());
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
        const std::string_view what = ex.what();
        const bool number = ex.id == 406 || what.find("number literal") != std::string_view::npos;
        return refuse(describe_syntax_fault(ex, done_, input_.eof_seen()),
                      number ? input_.number_end() : input_.last());
    }

private:
    struct Frame {
        json* container;
        std::string key;  // the member being read, for objects
        // Where the elements of an array end, placed when it closes: until then they move.
        std::vector<JsonTextPosition> element_ends;
    };

    bool open(json&& container) {
        if (static_cast<int>(frames_.size()) >= max_depth_) {
            return refuse("recursion limit exceeded", input_.last());
        }
        json* placed = add(std::move(container));
        if (placed_ != nullptr && !frames_.empty() && frames_.back().container->is_array()) {
            frames_.back().element_ends.emplace_back();
        }
        frames_.push_back(Frame{placed, {}, {}});
        return true;
    }

    bool close() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        if (placed_ != nullptr) {
            if (frame.container->is_array()) {
                auto& array = frame.container->get_ref<json::array_t&>();
                for (std::size_t i = 0; i < array.size() && i < frame.element_ends.size(); ++i) {
                    placed_->ends.insert_or_assign(&array[i], frame.element_ends[i]);
                }
            }
            place(frame.container, input_.last(), true);
        }
        if (frames_.empty()) done_ = true;
        return true;
    }

    bool put(json&& value, JsonTextPosition end) {
        json* placed = add(std::move(value));
        if (placed_ != nullptr) place(placed, end, false);
        if (frames_.empty()) done_ = true;
        return true;
    }

    // Notes where `value`, just completed in the innermost open container (or as the
    // document), ends. An array's element waits for the array to close.
    void place(const json* value, JsonTextPosition end, bool container) {
        if (frames_.empty()) {
            placed_->document_end = end;
            return;
        }
        Frame& parent = frames_.back();
        if (parent.container->is_array()) {
            if (container) {
                parent.element_ends.back() = end;
            } else {
                parent.element_ends.push_back(end);
            }
        } else {
            placed_->ends.insert_or_assign(value, end);
        }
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

    bool refuse(std::string message, JsonTextPosition where) {
        if (error_.empty()) {
            error_ = std::move(message);
            append_json_position(error_, where);
        }
        return false;
    }

    JsonInput& input_;
    int max_depth_;
    bool keep_later_duplicates_;
    PlacedJson* placed_;
    bool done_ = false;
    json root_;
    std::vector<Frame> frames_;
    std::string error_;
};

Result<nlohmann::json, JsonError> parse_input(JsonInput& input, const JsonReadOptions& options,
                                              PlacedJson* placed) {
    if (input.starts_with_bom()) {
        if (!options.allow_bom) {
            // What a reader without byte-order marks says of the first byte of one.
            return fail(JsonError{"expected value at line 1 column 1"});
        }
        input.skip_bom();
    }
    try {
        StrictBuilder builder(input, options.max_depth,
                              options.keep_later_duplicates && placed == nullptr, placed);
        const bool ok = json::sax_parse(JsonInput::Iterator(&input), JsonInput::Iterator(),
                                        &builder, json::input_format_t::json, true);
        if (input.stream_fault()) return fail(JsonError{*input.stream_fault()});
        if (!ok) {
            const std::string& error = builder.error();
            return fail(JsonError{error.empty() ? "malformed JSON document" : error});
        }
        if (const auto& zero = input.zero_byte()) {
            std::string error = "trailing characters";
            append_json_position(error, *zero);
            return fail(JsonError{std::move(error)});
        }
        return builder.take_result();
    } catch (const nlohmann::json::exception& ex) {
        return fail(JsonError{describe_syntax_fault(ex, false, input.eof_seen())});
    } catch (const std::exception& ex) {
        return fail(JsonError{std::string("JSON document could not be read: ") + ex.what()});
    }
}

}  // namespace

void append_json_position(std::string& text, JsonTextPosition position) {
    text += " at line ";
    text += std::to_string(position.line);
    text += " column ";
    text += std::to_string(position.column);
}

std::string PlacedJson::place(const nlohmann::json* at) const {
    std::string text;
    const auto it = at == nullptr ? ends.end() : ends.find(at);
    append_json_position(text, it == ends.end() ? document_end : it->second);
    return text;
}

Result<nlohmann::json, JsonError> parse_json_strict(std::string_view text,
                                                    const JsonReadOptions& options) {
    if (text.size() > options.max_bytes) {
        return fail(JsonError{"document of " + std::to_string(text.size()) +
                              " bytes exceeds the limit of " + std::to_string(options.max_bytes) +
                              " bytes"});
    }
    JsonInput input(text);
    return parse_input(input, options, nullptr);
}

Result<nlohmann::json, JsonError> parse_json_stream(const JsonByteSource& source,
                                                    const JsonReadOptions& options) {
    JsonInput input(source, options.max_bytes);
    return parse_input(input, options, nullptr);
}

Result<PlacedJson, JsonError> parse_json_placed(const JsonByteSource& source,
                                                const JsonReadOptions& options) {
    JsonInput input(source, options.max_bytes);
    PlacedJson placed;
    auto value = parse_input(input, options, &placed);
    if (!value) return fail(std::move(value.error()));
    placed.value = std::move(*value);
    return placed;
}

}  // namespace veltra
