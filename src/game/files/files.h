#pragma once
// File primitives of the client folder and the local data folder: atomic whole-file writes
// and copies, a rename that never replaces, the free-space guard, a listing that refuses
// links, file digests and the random part of temporary names. All block the calling
// thread; any thread may call them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/error.h"
#include "support/cancel.h"

namespace veltra::game {

/// Kept free on top of every need checked by `ensure_free_space` (64 MiB).
inline constexpr std::uint64_t kFreeSpaceReserve = 64ull * 1024 * 1024;

/// 8 random bytes from the system as 16 lower-case hexadecimal digits.
[[nodiscard]] GameResult<std::string> random_id();

// The temporary files of the launcher's writers, each made under a random id in the folder
// that receives the finished file, and what a killed writer leaves behind:
// - the atomic writer (`write_file_atomic`, `copy_file_atomic`, and through them every
//   record, state and copy of the launcher): `temporary_file_name`, in the target's folder,
//   anywhere the launcher writes; the pack road's sweep removes those of its own folders;
// - the add-on installer (`stage_totem_file`, `stage_addon_copy`): `addon_staging_file_name`,
//   in one of `kAddonStagingFolders` of the game directory; the same sweep removes those a
//   run before this process left there.

/// The name of the writers' temporary file for `base` with the random `id`:
/// ".<base>.veltra-<id>.tmp". The launcher's own mark in it keeps the sweep of a killed run's
/// leftovers (`temporary_file_base`) off every file another program or the player made.
[[nodiscard]] std::string temporary_file_name(std::string_view base, std::string_view id);

/// The `base` of a name made by `temporary_file_name` with a `random_id`; nothing for any other
/// name.
[[nodiscard]] std::optional<std::string_view> temporary_file_base(std::string_view name);

/// The name of the add-on installer's staging file with the random `id`:
/// ".appearance-<id>.tmp".
[[nodiscard]] std::string addon_staging_file_name(std::string_view id);

/// Whether `name` is one that `addon_staging_file_name` makes with a `random_id`.
[[nodiscard]] bool is_addon_staging_file_name(std::string_view name);

/// The folders of the game directory the add-on installer stages in.
inline constexpr std::array<std::string_view, 3> kAddonStagingFolders = {"mods", "resourcepacks",
                                                                         "shaderpacks"};

/// Replaces (or creates) `target` with exactly `bytes`: writes a temporary file
/// `temporary_file_name(<name>, <id>)` in the target's folder, flushes it, renames it over the
/// target and flushes the folder. Creates missing parent folders. Readers see the old file or
/// the whole new one; on failure the old content stays and the temporary file is removed.
[[nodiscard]] GameResult<void> write_file_atomic(const std::filesystem::path& target,
                                                 std::string_view bytes);

/// Copies `source` (links followed) through `temporary_file_name("copy", <id>)` in the
/// destination's folder, checking `cancel` before every 128 KiB block. With `replace_existing`
/// false an existing destination makes the copy fail (I/O error) and stay as it was.
[[nodiscard]] GameResult<void> copy_file_atomic(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const CancelSignal& cancel, bool replace_existing);

/// Renames in one step without ever replacing `to` (an existing `to` is an I/O error, another
/// volume `CrossDevice`); the destination folder is flushed afterwards.
[[nodiscard]] GameResult<void> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

/// Succeeds when the volume of the nearest existing folder at or above `path` has
/// `required_bytes` plus `kFreeSpaceReserve` available to this user.
[[nodiscard]] GameResult<void> ensure_free_space(const std::filesystem::path& path,
                                                 std::uint64_t required_bytes);

/// The `NoSpace` error of `ensure_free_space`: "Недостаточно свободного места. Требуется ещё
/// не менее <N> МБ.", N being `required_bytes` in MiB rounded up (the reserve not counted).
[[nodiscard]] GameError insufficient_space_error(std::uint64_t required_bytes);

/// Every file below `folder`, sorted by path component by component (exact, case-
/// sensitive). A missing folder gives an empty list; a link anywhere below fails with
/// `Invalid` "Ссылка в папке управляемых файлов."; `cancel` is checked before each entry.
[[nodiscard]] GameResult<std::vector<std::filesystem::path>> list_files_recursive(
    const std::filesystem::path& folder, const CancelSignal& cancel);

/// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 128 KiB blocks with
/// `cancel` checked before each.
[[nodiscard]] GameResult<std::string> sha256_file(const std::filesystem::path& path,
                                                  const CancelSignal& cancel);

}  // namespace veltra::game
