#pragma once
// The self-update's start-up steps report general errors (a description of their own), not
// game errors; this writes one JSON state file for them.

#include <filesystem>
#include <string>

#include "game/files/json_file.h"
#include "support/result.h"

namespace veltra::update {

/// Writes `value` as a JSON state file (`write_json_file`: indented, through a temporary file
/// and a rename); a failure becomes its message as a general error. Used by the update
/// acknowledgement, which stores the process id as a bare number.
template <class T>
[[nodiscard]] Result<void, std::string> write_json_boxed(const std::filesystem::path& path,
                                                         const T& value) {
    auto written = game::write_json_file(path, value);
    if (!written) return fail(std::move(written.error().message));
    return {};
}

}  // namespace veltra::update
