#pragma once
// Turning a cached Temurin archive into the launcher's managed runtime: unpacked into a
// staging folder under runtime/, probed, renamed into place and recorded in
// runtime/selected.json.

#include <filesystem>
#include <optional>
#include <string>

#include "game/error.h"
#include "game/java/java_runtime.h"
#include "support/cancel.h"

namespace veltra::game {

/// Unpacks `archive` (whose SHA-256 is `checksum`, at least 16 characters) into
/// runtime/temurin21-<first 16>-<16 random hex>, probes its bin/java (java.check event,
/// source "private-staging") and replaces runtime/selected.json. Blocks. On failure no
/// staging or new runtime folder is left and the previous record stays.
[[nodiscard]] GameResult<Runtime> unpack_managed_java(const std::string& checksum,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& archive,
                                                      const CancelSignal& cancel);

/// The first <entry>/bin/java among the folder's entries that is a regular file, or
/// nothing; a folder that cannot be listed fails as "Ошибка файлов: …".
[[nodiscard]] GameResult<std::optional<std::filesystem::path>> find_unpacked_java(
    const std::filesystem::path& staging);

}  // namespace veltra::game
