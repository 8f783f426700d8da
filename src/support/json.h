#pragma once
// The one way the launcher reads JSON: a strict reader over nlohmann::json.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace veltra {

/// What was wrong with a document, in words fit for a log or an error message ("expected
/// value at line 3 column 7", "missing field `id`"). Never holds the document itself.
struct JsonError {
    std::string description;
    /// The value a record decoder found the fault at, so that a reader of text can tell where
    /// that value stands; valid only while the decoded document lives, and not compared.
    const nlohmann::json* value = nullptr;

    friend bool operator==(const JsonError& a, const JsonError& b) {
        return a.description == b.description;
    }
};

struct JsonReadOptions {
    /// Inputs longer than this are refused: a text before a single byte is read, a stream
    /// as soon as it delivers more (it is never asked for more than one byte beyond).
    std::size_t max_bytes = 16 * 1024 * 1024;
    /// A leading UTF-8 byte-order mark is skipped when allowed (its three bytes still count
    /// in the columns of line 1; a second mark is refused), refused otherwise.
    bool allow_bom = false;
    /// Deepest nesting of objects and arrays accepted; the top-level value is depth 1.
    int max_depth = 127;
    /// The most memory the document's values may take once read, counted as each value is
    /// read: what it takes in the tree (16 bytes, an object's map, an array's list, a text
    /// and its characters, a member's node and name), what a placed read keeps of its place,
    /// and for a read that hands the value over, the library's list of the values it takes
    /// apart once the caller drops it. The value that would pass the limit is refused before
    /// it is built ("document exceeds the memory limit of N bytes at line L column C"). The
    /// cap alone does not bound the memory: 32 MiB of `[{},{},…]` would take a gigabyte.
    std::size_t max_tree_bytes = 72 * 1024 * 1024;
    /// A member repeated within one object replaces the earlier occurrence instead of
    /// failing the parse (the rule of the generic JSON value of state files, settings and
    /// account answers); every text of the earlier value is wiped before it is released.
    bool keep_later_duplicates = false;
};

/// Where the reader takes the bytes of a stream: each call fills the front of `buffer` and
/// returns how many it put there (0 at the end), or the system's description of a read fault.
using JsonByteSource = std::function<Result<std::size_t, std::string>(std::span<char> buffer)>;

/// A place in a text: the line counted from 1, the column as the bytes read on that line (a
/// line feed is the last byte of the line it ends).
struct JsonTextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 0;
};

/// A document together with where each of its values ends in the text it was read from, so
/// that a fault a record decoder finds in it is placed like a fault of the text. The places
/// are kept compactly (an array element's end as a step of a byte or two, a member's end
/// beside its address): looking one up walks them, which only a fault does.
struct PlacedJson {
    PlacedJson() = default;
    PlacedJson(PlacedJson&&) noexcept = default;
    PlacedJson& operator=(PlacedJson&&) noexcept = default;
    /// Takes the document apart from its leaves up (`take_json_apart`).
    ~PlacedJson();

    nlohmann::json value;
    JsonTextPosition document_end;

    /// Where the members of objects end, in the order of the text. (The lists grow in
    /// blocks: a list grown by doubling would hold up to three times its entries while it
    /// moves.)
    std::deque<std::pair<const nlohmann::json*, JsonTextPosition>> member_ends;
    /// The elements of one array: from `first`, `count` values, whose ends are encoded in
    /// `element_steps` from `offset` on.
    struct ElementRun {
        const nlohmann::json* first;
        std::size_t count;
        std::size_t offset;
    };
    std::deque<ElementRun> element_runs;
    /// For each run: its array's opening place, then each element's end as a step from the
    /// place before it (variable-length numbers).
    std::string element_steps;

    /// " at line N column M" of the value `at` of `value`; of the document's end when the
    /// value is not known (the document itself, or nothing named).
    [[nodiscard]] std::string place(const nlohmann::json* at) const;
};

/// Parses one JSON document strictly: a member repeated within one object ("duplicate field
/// `a`"), nesting deeper than `max_depth` ("recursion limit exceeded"), an input over
/// `max_bytes`, values over `max_tree_bytes`, a refused byte-order mark, invalid UTF-8,
/// content after the value ("trailing characters") and an integer too large for 64 bits are
/// errors. A fault of the text is
/// described like "EOF while parsing a value at line 1 column 0". Integers stay integers
/// (`is_number_integer()`); `1.0` and `1e2` are floats. Never throws.
[[nodiscard]] Result<nlohmann::json, JsonError> parse_json_strict(
    std::string_view text, const JsonReadOptions& options = {});

/// The same of a stream read piece by piece, never held whole. A read fault is described by
/// the source's text alone.
[[nodiscard]] Result<nlohmann::json, JsonError> parse_json_stream(
    const JsonByteSource& source, const JsonReadOptions& options = {});

/// `parse_json_stream` that also keeps where each value ends (not with
/// `keep_later_duplicates`).
[[nodiscard]] Result<PlacedJson, JsonError> parse_json_placed(const JsonByteSource& source,
                                                              const JsonReadOptions& options = {});

/// A member's name as a message quotes it: at most its first 64 characters (then "…"),
/// escaped as JSON text escapes them, so a long name or a control character does not reach
/// the message as it is.
[[nodiscard]] std::string quoted_json_key(std::string_view name);

/// Appends " at line N column M".
void append_json_position(std::string& text, JsonTextPosition position);

/// Empties every container in `value` from its leaves up, in time linear in its values and
/// without recursion or a list of them: nlohmann's own destructor first moves the elements
/// of each container it meets into a list of its own, grown by doubling, which for one long
/// array takes up to four times the array's slots.
void take_json_apart(nlohmann::json& value) noexcept;

}  // namespace veltra
