#pragma once
// How the strict JSON reader builds a document from the bytes it takes: nlohmann's SAX events
// turned into the tree under the reader's rules and memory limit, and the places a placed
// read keeps.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/json_input.h"
#include "support/result.h"

namespace veltra::json_detail {

/// Reads one document from `input` under `options`; with `placed`, also keeps where each value
/// ends in it (its `value` is left to the caller).
[[nodiscard]] Result<nlohmann::json, JsonError> read_json_input(JsonInput& input,
                                                                const JsonReadOptions& options,
                                                                PlacedJson* placed);

/// The end of the `index`-th element of the array whose places begin at `offset` of `steps`.
[[nodiscard]] JsonTextPosition element_end(std::string_view steps, std::size_t offset,
                                           std::size_t index);

}  // namespace veltra::json_detail
