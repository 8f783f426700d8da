#pragma once
// Canonical JSON (the OLPC form the signed update metadata is signed over): object members
// sorted by the bytes of their names, no white space, strings with only `"` and `\` escaped
// and every other byte as it is, integers only.

#include <string>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/result.h"

namespace veltra {

/// The canonical bytes of `value`. A float anywhere in it is an error (the form has no
/// floats); so is a string that is not valid UTF-8. Never throws.
[[nodiscard]] Result<std::string, JsonError> canonical_json(const nlohmann::json& value);

}  // namespace veltra
