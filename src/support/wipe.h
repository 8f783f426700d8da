#pragma once
// Overwriting text that held a password, token, code or permit before its memory is released.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace veltra {

/// Overwrites the string's whole allocated capacity with zeros and empties it.
void wipe(std::string& text) noexcept;

/// Overwrites every string inside a JSON value (members, elements, keys are left) with zeros.
void wipe_json(nlohmann::json& value) noexcept;

}  // namespace veltra
