/*
 * Provides the entry points of the JSON reader and the helpers that word its errors. The parse
 * functions wrap a text or a byte source in a JsonInput and hand it to one shared reader. Only the
 * placed variant also passes a PlacedJson to fill, whose lists `place` later searches to turn a
 * value's address into a line and column.
 */
#include "support/json.h"

#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "support/json_builder.h"
#include "support/json_input.h"
#include "support/json_writer.h"
#include "support/utf8.h"

namespace veltra {
namespace {

using json_detail::JsonInput;
using nlohmann::json;

// How much of a key a message quotes.
constexpr std::size_t kQuotedKeyCodePoints = 64;

}  // namespace

std::string quoted_json_key(std::string_view name) {
    std::string shown(first_code_points(name, kQuotedKeyCodePoints));
    if (shown.size() < name.size()) shown += "…";
    JsonWriter writer(JsonLayout::Compact, InvalidUtf8::Replace);
    writer.string(shown);
    // The fallback is a pair of quotes too, so cutting off the first and last character below
    // leaves an empty name and size() - 2 cannot wrap around.
    std::string text = std::move(writer).finish().value_or("\"\"");
    return text.substr(1, text.size() - 2);
}

void append_json_position(std::string& text, JsonTextPosition position) {
    text += " at line ";
    text += std::to_string(position.line);
    text += " column ";
    text += std::to_string(position.column);
}

// Each step looks at the last child of the innermost container being emptied: one that
// still holds something is entered, anything else is dropped. A value is looked at no more
// than three times; the containers being entered are at most as many as the nesting is deep.
void take_json_apart(json& value) noexcept {
    // The path from the root to the container being emptied. The pointers stay valid because only
    // the last child of the innermost container is ever erased. For [[1,2],3], 3 is dropped, [1,2]
    // is entered and loses 2 and then 1, and is itself dropped as an empty leaf.
    std::vector<json*> entered;
    if (value.is_structured()) entered.push_back(&value);
    while (!entered.empty()) {
        json& container = *entered.back();
        if (container.empty()) {
            entered.pop_back();
            continue;
        }
        json* last = nullptr;
        if (container.is_array()) {
            last = &container.get_ref<json::array_t&>().back();
        } else {
            last = &std::prev(container.get_ref<json::object_t&>().end())->second;
        }
        // An empty container counts as a leaf: its destructor has no children left to move into a
        // list.
        if (last->is_structured() && !last->empty()) {
            entered.push_back(last);
        } else if (container.is_array()) {
            container.get_ref<json::array_t&>().pop_back();
        } else {
            auto& object = container.get_ref<json::object_t&>();
            object.erase(std::prev(object.end()));
        }
    }
}

PlacedJson::~PlacedJson() {
    take_json_apart(value);
}

std::string PlacedJson::place(const nlohmann::json* at) const {
    std::string text;
    JsonTextPosition end = document_end;
    bool found = false;
    for (const auto& [value, member_end] : member_ends) {
        if (value == at) {
            end = member_end;
            found = true;
            break;
        }
    }
    for (const ElementRun& run : element_runs) {
        if (found || at == nullptr) break;
        // std::less orders pointers even into unrelated arrays, where a plain < gives no
        // dependable answer. A run covers `first` up to but not including `first + count`, so the
        // difference below is the element's index, 2 for the third element.
        if (std::less<>()(at, run.first) || !std::less<>()(at, run.first + run.count)) continue;
        end = json_detail::element_end(element_steps, run.offset,
                                       static_cast<std::size_t>(at - run.first));
        found = true;
    }
    append_json_position(text, end);
    return text;
}

Result<nlohmann::json, JsonError> parse_json_strict(std::string_view text,
                                                    const JsonReadOptions& options) {
    // The size of a text is known up front, so the limit is applied here and JsonInput is given
    // none, unlike in the stream variants.
    if (text.size() > options.max_bytes) {
        return fail(JsonError{"document of " + std::to_string(text.size()) +
                              " bytes exceeds the limit of " + std::to_string(options.max_bytes) +
                              " bytes"});
    }
    JsonInput input(text);
    return json_detail::read_json_input(input, options, nullptr);
}

Result<nlohmann::json, JsonError> parse_json_stream(const JsonByteSource& source,
                                                    const JsonReadOptions& options) {
    JsonInput input(source, options.max_bytes);
    return json_detail::read_json_input(input, options, nullptr);
}

Result<PlacedJson, JsonError> parse_json_placed(const JsonByteSource& source,
                                                const JsonReadOptions& options) {
    JsonInput input(source, options.max_bytes);
    PlacedJson placed;
    auto value = json_detail::read_json_input(input, options, &placed);
    if (!value) return fail(std::move(value.error()));
    // Moving hands over the containers' storage, so the child addresses recorded during the read
    // still match. A copy would put the children at new addresses, and `place` would no longer
    // find them.
    placed.value = std::move(*value);
    return placed;
}

}  // namespace veltra
