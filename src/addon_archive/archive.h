#pragma once
// The check every add-on archive passes before it reaches the game or is switched on: the
// strict structure pass (zip_directory.h), then every entry through the ZIP reader (unsafe
// and duplicate names, links and special entries, size limits, full decompression with a
// size check) and the content rules of the add-on kind. Nothing is extracted or written.
// Used by the add-ons actions and by the modpack before it applies pack files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "addon_archive/addon_kind.h"
#include "game/error.h"
#include "game/files/root_anchor.h"

namespace veltra::addon_archive {

/// Success carries `pack_compatible`: for a resource pack whether pack.mcmeta declares
/// resource-pack format 34 (Minecraft 1.21.1); nothing for shader packs and mods.
using ArchiveCheck = game::GameResult<std::optional<bool>>;

/// Inspects the file `name` in the open folder `folder` as `kind`, opened there without following
/// a link (`open_regular_file_at`). Any thread; no state.
[[nodiscard]] ArchiveCheck inspect_addon_archive_at(int folder, const std::string& name,
                                                    AddonKind kind);

/// The same of the file already open as `fd` (read from its start).
[[nodiscard]] ArchiveCheck inspect_addon_archive_file(int fd, AddonKind kind);

/// The same of the file at `path` below the game root held open, reached from the root one name
/// at a time and never through a link (`open_regular_file_below`).
[[nodiscard]] ArchiveCheck inspect_addon_archive_below(const game::RootAnchor& anchor,
                                                       const std::filesystem::path& path,
                                                       AddonKind kind);

/// The same inspection of bytes in memory (the built-in totem pack).
[[nodiscard]] ArchiveCheck inspect_addon_archive_bytes(std::string_view bytes, AddonKind kind);

/// Reads pack.mcmeta (a leading byte-order mark is skipped): whether it declares format 34,
/// or the refusal with its message.
[[nodiscard]] game::GameResult<bool> parse_pack_mcmeta(std::string_view bytes);

}  // namespace veltra::addon_archive
