#pragma once
// Turning a cached Temurin archive into the launcher's managed runtime: unpacked into a
// staging folder under runtime/, probed, renamed into place and recorded in
// runtime/selected.json, every step below the game root held open.

#include <filesystem>
#include <optional>
#include <string>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/java/java_runtime.h"
#include "support/cancel.h"

namespace veltra::game {

/// Unpacks `archive` (below the root; its SHA-256 is `checksum`, at least 16 characters) into
/// runtime/temurin21-<first 16>-<16 random hex>, probes its bin/java (java.check event,
/// source "private-staging") and replaces runtime/selected.json. The runtime folder and the
/// new folders are reached from the root held open and kept open while they are filled, never
/// through a link: a folder swapped for a link fails the unpack with the link refusal, and
/// nothing is made, written or removed outside the root. Blocks. On failure no staging or new
/// runtime folder is left and the previous record stays.
[[nodiscard]] GameResult<Runtime> unpack_managed_java(const RootAnchor& root, const std::string& checksum,
                                                      const std::filesystem::path& archive,
                                                      const CancelSignal& cancel);

/// The first <entry>/bin/java among the entries of the folder held open as `staging` that is
/// a regular file, each reached without following a link, as its path below the folder; nothing
/// when none is. A folder that cannot be listed fails as "Ошибка файлов: …".
[[nodiscard]] GameResult<std::optional<std::filesystem::path>> find_unpacked_java(int staging);

}  // namespace veltra::game
