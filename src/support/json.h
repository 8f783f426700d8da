#pragma once
// The one way the launcher reads JSON: a strict reader over nlohmann::json.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace veltra {

/// What was wrong with a document, in words fit for a log or an error message
/// ("line 3, column 7: ..."). Never holds the document itself.
struct JsonError {
    std::string description;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

struct JsonReadOptions {
    /// Inputs longer than this are refused before a single byte is read.
    std::size_t max_bytes = 16 * 1024 * 1024;
    /// A leading UTF-8 byte-order mark is skipped when allowed, refused otherwise.
    bool allow_bom = false;
    /// Deepest nesting of objects and arrays accepted; the top-level value is depth 1.
    int max_depth = 127;
    /// A member repeated within one object replaces the earlier occurrence instead of
    /// failing the parse (the rule of the generic JSON value of state files, settings and
    /// account answers); every text of the earlier value is wiped before it is released.
    bool keep_later_duplicates = false;
};

/// Parses one JSON document strictly: a member repeated within one object, nesting deeper
/// than `max_depth`, an input over `max_bytes`, a refused byte-order mark, invalid UTF-8,
/// trailing content and an integer too large for 64 bits are errors. Integers stay
/// integers (`is_number_integer()`); `1.0` and `1e2` are floats. Never throws.
[[nodiscard]] Result<nlohmann::json, JsonError> parse_json_strict(
    std::string_view text, const JsonReadOptions& options = {});

}  // namespace veltra
