#pragma once
// The add-on guards below the game root held open (`game::RootAnchor`): every folder on the way
// to an entry is reached from the root one name at a time and never through a link, so a folder
// swapped for a link between a look and a change can lead neither outside the root nor to
// another place inside it. Each refusal is in the add-ons' own words: a link on the way or at
// the name is "Ссылки и точки повторной обработки для оформления не поддерживаются.", as the
// path guard (`check_plain_path`) words it. Paths name entries below `anchor.path()`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "addon_archive/guards.h"
#include "game/error.h"
#include "game/files/root_anchor.h"
#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::addon_archive {

/// A step's error in the add-ons' words: the root's refusal of a link becomes `kLinkRefused`;
/// every other error stays as it is.
[[nodiscard]] game::GameError in_addon_terms(game::GameError error);

template <class T>
[[nodiscard]] game::GameResult<T> in_addon_terms(game::GameResult<T> result) {
    if (!result) return fail(in_addon_terms(std::move(result.error())));
    return result;
}

/// The game root held open; nothing when no folder stands at `root` yet (a game folder not made
/// yet holds nothing to read). The root's own path is looked at by its path.
[[nodiscard]] game::GameResult<std::optional<game::RootAnchor>> open_root_if_present(
    const std::filesystem::path& root);

/// The folder `folder` held open; with `create` its missing folders are made on the way.
[[nodiscard]] game::GameResult<platform::UniqueFd> open_addon_folder(
    const game::RootAnchor& anchor, const std::filesystem::path& folder, bool create);

/// The same without creating; nothing when it, or a folder on the way, is missing (a file in a
/// folder's place counts as missing, as a walk by the path would find it).
[[nodiscard]] game::GameResult<std::optional<platform::UniqueFd>> open_addon_folder_if_present(
    const game::RootAnchor& anchor, const std::filesystem::path& folder);

/// `check_plain_path` below the root: no link on the way to `path` nor at its name; missing
/// folders and a missing entry pass.
[[nodiscard]] game::GameResult<void> check_plain_path_below(const game::RootAnchor& anchor,
                                                            const std::filesystem::path& path);

/// `plain_file_metadata` below the root: nothing when the file or a folder on the way is
/// missing; a link on the way or at the name is `kLinkRefused`, a folder or other special entry
/// "Требуется обычный файл без ссылки.".
[[nodiscard]] game::GameResult<std::optional<platform::EntryStatus>> plain_file_metadata_below(
    const game::RootAnchor& anchor, const std::filesystem::path& path);

/// The same look, then the file opened for reading in the folder it was looked at in, never
/// following a link; nothing when missing.
[[nodiscard]] game::GameResult<std::optional<platform::UniqueFd>> open_plain_file_below(
    const game::RootAnchor& anchor, const std::filesystem::path& path);

/// `open_regular_file` below the root: the regular file at `path` opened for reading, never
/// through a link (`kLinkRefused` on the way or at the name); a missing one is an I/O error.
[[nodiscard]] game::GameResult<platform::UniqueFd> open_regular_file_below(
    const game::RootAnchor& anchor, const std::filesystem::path& path);

/// The bytes of the file `open_plain_file_below` opens, nothing when missing; more than `cap` bytes
/// is `Invalid` with `too_large`.
[[nodiscard]] game::GameResult<std::optional<std::string>> read_plain_file_below(
    const game::RootAnchor& anchor, const std::filesystem::path& path, std::uint64_t cap,
    std::string_view too_large);

/// Removes the file at `path`; unlike `game::remove_file`, a missing one is an I/O error.
[[nodiscard]] game::GameResult<void> remove_existing_file_below(const game::RootAnchor& anchor,
                                                                const std::filesystem::path& path);

}  // namespace veltra::addon_archive
