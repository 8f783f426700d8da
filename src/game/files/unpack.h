#pragma once
// Unpacking a ZIP archive into a folder under the client folder without letting it escape
// that folder, plant links, exhaust the disk or leave half-written files.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "support/cancel.h"

namespace veltra::game {

/// More entries than this and the archive is refused before anything is written.
inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;
/// Caps of the two callers: the game's native libraries and the Java runtime.
inline constexpr std::uint64_t kNativesUnpackCap = 268'435'456;
inline constexpr std::uint64_t kRuntimeUnpackCap = 2'147'483'648;

/// Unpacks `archive` into `destination`, both below `root`: the archive is opened, and every
/// folder made and file written, from the root held open, never through a link (the link
/// refusal). Every entry is checked before anything is written (entry count, the declared
/// total against `max_total_bytes`, free space); then each file is written to a temporary name
/// beside its target and renamed into place in its folder's descriptor. Entry names are
/// checked as `validate_relative_path` checks them; a Unix symbolic-link entry is refused
/// ("Ссылка в архиве."); an entry that yields more bytes than it declares is refused as well,
/// so the cap holds for what is really written. With `dll_only` only this system's native
/// libraries, names ending in ".so" (any case), are written; no other name is treated
/// apart. Returns the written targets in archive order. Files finished before a failure or
/// cancellation stay; no partial target is ever left.
[[nodiscard]] GameResult<std::vector<std::filesystem::path>> extract_zip_safely(
    const RootAnchor& root, const std::filesystem::path& archive, const std::filesystem::path& destination,
    const CancelSignal& cancel, std::uint64_t max_total_bytes, bool dll_only);

}  // namespace veltra::game
