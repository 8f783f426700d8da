#include "support/json_builder.h"

#include <deque>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/wipe.h"

namespace veltra::json_detail {
namespace {

using nlohmann::json;

void append_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint64_t take_varint(std::string_view in, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
    }
    return value;
}

// A later place on the same line is its column's advance; one on a later line, the lines
// gone by and its column.
void append_step(std::string& out, JsonTextPosition from, JsonTextPosition to) {
    if (to.line == from.line) {
        append_varint(out, (to.column - from.column) << 1);
    } else {
        append_varint(out, ((to.line - from.line) << 1) | 1);
        append_varint(out, to.column);
    }
}

JsonTextPosition take_step(std::string_view in, std::size_t& at, JsonTextPosition from) {
    const std::uint64_t step = take_varint(in, at);
    if ((step & 1) == 0) return {from.line, from.column + (step >> 1)};
    return {from.line + (step >> 1), take_varint(in, at)};
}

}  // namespace

JsonTextPosition element_end(std::string_view steps, std::size_t offset, std::size_t index) {
    JsonTextPosition end;
    end.line = take_varint(steps, offset);
    end.column = take_varint(steps, offset);
    for (std::size_t i = 0; i <= index; ++i) end = take_step(steps, offset, end);
    return end;
}

namespace {

// What values take in nlohmann's tree as libstdc++ lays it out, for the memory limit: every
// value its 16 bytes, a member also the links of its map node and its name, a text that does
// not fit the string itself its characters.
constexpr std::size_t kMapNodeLinks = 4 * sizeof(void*);
constexpr std::size_t kTextInPlace = 15;
// A value handed over is taken apart by the library, which first moves the values into a
// list of its own, grown by doubling: up to three slots a value while that list moves.
constexpr std::size_t kTakenApartSlots = 3 * sizeof(json);

std::size_t text_bytes(std::size_t capacity) {
    return capacity > kTextInPlace ? capacity + 1 : 0;
}

std::size_t tree_bytes(const json& value) {
    switch (value.type()) {
        case json::value_t::object:
            return sizeof(json) + sizeof(json::object_t);
        case json::value_t::array:
            return sizeof(json) + sizeof(json::array_t);
        case json::value_t::string:
            return sizeof(json) + sizeof(json::string_t) +
                   text_bytes(value.get_ref<const json::string_t&>().capacity());
        default:
            return sizeof(json);
    }
}

// Builds the document like nlohmann's own DOM parser, refusing what the strict rules refuse,
// and with `placed` keeps where each value ends.
class StrictBuilder : public nlohmann::json_sax<json> {
public:
    StrictBuilder(JsonInput& input, const JsonReadOptions& options, bool keep_later_duplicates,
                  PlacedJson* placed)
        : input_(input), max_depth_(options.max_depth), max_tree_bytes_(options.max_tree_bytes),
          keep_later_duplicates_(keep_later_duplicates), placed_(placed) {}
    StrictBuilder(const StrictBuilder&) = delete;
    StrictBuilder& operator=(const StrictBuilder&) = delete;
    // A document refused part-way is taken apart like a placed one.
    ~StrictBuilder() override {
        for (json& element : pending_) take_json_apart(element);
        take_json_apart(root_);
    }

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
                return refuse("duplicate field `" + quoted_json_key(name) + "`", input_.last());
            }
            // The dropped value may hold a token an answer repeated: its texts are wiped
            // before the memory is released.
            wipe_json(earlier->second);
            object.erase(earlier);
        }
        frame.key = std::move(name);
        return true;
    }

    // The form and place of a fault of the text are the fault finder's; the library only
    // tells that there is one, and a number too large for a double (406).
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (ex.id == 406) return refuse("number out of range", input_.number_end());
        if (const auto& fault = input_.fault(); fault && error_.empty()) error_ = *fault;
        return refuse("expected value", input_.last());
    }

private:
    struct Frame {
        json* container;
        std::string key;  // the member being read, for objects
        // For arrays: where the elements wait in `pending_`; the end of the element before
        // (at first, the opening bracket), and the steps from the opening place to each
        // element's end.
        std::size_t first_pending = 0;
        JsonTextPosition last_end;
        std::string steps;
        std::size_t count = 0;
    };

    bool open(json&& container) {
        if (static_cast<int>(frames_.size()) >= max_depth_) {
            return refuse("recursion limit exceeded", input_.last());
        }
        const bool array = container.is_array();
        json* placed = add(std::move(container), input_.last());
        if (placed == nullptr) return false;
        frames_.push_back(Frame{placed, {}, pending_.size(), input_.last(), {}, 0});
        if (placed_ != nullptr && array) {
            append_varint(frames_.back().steps, input_.last().line);
            append_varint(frames_.back().steps, input_.last().column);
            used_ += frames_.back().steps.size();
        }
        return true;
    }

    bool close() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        if (frame.container->is_array()) gather(frame);
        if (placed_ != nullptr) {
            if (frame.count > 0) {
                const auto& array = frame.container->get_ref<const json::array_t&>();
                placed_->element_runs.push_back(
                    {array.data(), frame.count, placed_->element_steps.size()});
                used_ += sizeof(PlacedJson::ElementRun);
                if (placed_->element_steps.empty()) {
                    placed_->element_steps = std::move(frame.steps);
                } else {
                    placed_->element_steps += frame.steps;
                }
            }
            place(frame.container, input_.last());
        }
        if (frames_.empty()) done_ = true;
        return true;
    }

    // The elements of every open array wait in one list that grows in blocks, and move into
    // their array when it closes, at its length: an array grown by doubling holds up to
    // twice its elements, and three times while it moves.
    void gather(const Frame& frame) {
        auto& array = frame.container->get_ref<json::array_t&>();
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(frame.first_pending);
        array.reserve(pending_.size() - frame.first_pending);
        std::move(first, pending_.end(), std::back_inserter(array));
        pending_.erase(first, pending_.end());
    }

    bool put(json&& value, JsonTextPosition end) {
        json* placed = add(std::move(value), end);
        if (placed == nullptr) return false;
        if (placed_ != nullptr) place(placed, end);
        if (frames_.empty()) done_ = true;
        return true;
    }

    // Notes where `value`, just completed in the innermost open container (or as the
    // document), ends. An array's element is a step in its array's steps, placed when the
    // array closes (until then the elements move).
    void place(const json* value, JsonTextPosition end) {
        if (frames_.empty()) {
            placed_->document_end = end;
            return;
        }
        Frame& parent = frames_.back();
        if (parent.container->is_array()) {
            const std::size_t before = parent.steps.size();
            append_step(parent.steps, parent.last_end, end);
            used_ += parent.steps.size() - before;
            parent.last_end = end;
            ++parent.count;
        } else {
            placed_->member_ends.emplace_back(value, end);
        }
    }

    // Places a value into the innermost container (or as the document) and returns it, or
    // refuses it when the memory it takes would pass the limit (`end` is where it ends).
    json* add(json&& value, JsonTextPosition end) {
        const bool member = !frames_.empty() && frames_.back().container->is_object();
        std::size_t bytes = tree_bytes(value);
        if (member) {
            bytes += kMapNodeLinks + sizeof(std::string) + text_bytes(frames_.back().key.size());
            if (placed_ != nullptr) bytes += sizeof(decltype(PlacedJson::member_ends)::value_type);
        }
        if (placed_ == nullptr) bytes += kTakenApartSlots;
        if (used_ + bytes > max_tree_bytes_) {
            refuse("document exceeds the memory limit of " + std::to_string(max_tree_bytes_) +
                       " bytes",
                   end);
            return nullptr;
        }
        used_ += bytes;
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (!member) {
            pending_.push_back(std::move(value));
            return &pending_.back();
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
    std::size_t max_tree_bytes_;
    bool keep_later_duplicates_;
    PlacedJson* placed_;
    bool done_ = false;
    std::size_t used_ = 0;
    json root_;
    std::vector<Frame> frames_;
    std::deque<json> pending_;
    std::string error_;
};

}  // namespace

Result<nlohmann::json, JsonError> read_json_input(JsonInput& input, const JsonReadOptions& options,
                                                  PlacedJson* placed) {
    if (options.allow_bom) input.skip_bom();
    try {
        StrictBuilder builder(input, options, options.keep_later_duplicates && placed == nullptr,
                              placed);
        const bool ok = json::sax_parse(JsonInput::Iterator(&input), JsonInput::Iterator(),
                                        &builder, json::input_format_t::json, true);
        if (input.stream_fault()) return fail(JsonError{*input.stream_fault()});
        if (!ok) return fail(JsonError{builder.error()});
        // The lexer ends a text at a zero byte as at its end; the fault finder does not.
        if (const auto& fault = input.fault()) return fail(JsonError{*fault});
        return builder.take_result();
    } catch (const std::exception& ex) {
        return fail(JsonError{std::string("JSON document could not be read: ") + ex.what()});
    }
}

}  // namespace veltra::json_detail
