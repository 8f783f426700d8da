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
#include "game/files/root_anchor.h"
#include "support/cancel.h"

namespace veltra::game {

/// Kept free on top of every need checked by `ensure_free_space` (64 MiB).
inline constexpr std::uint64_t kFreeSpaceReserve = 64ull * 1024 * 1024;

/// 8 random bytes from the system as 16 lower-case hexadecimal digits.
[[nodiscard]] GameResult<std::string> random_id();

// The temporary files and folders the launcher writes, most under a random id (`random_id`),
// where each is, and what removes the one a killed run leaves behind. "The sweep" is
// `remove_pack_temporaries`, run by the next check under the game-folder lock; it takes a
// leftover only in its exact shape, never through a link, and, where the player or an add-on
// action of this process may be at work, only when it was last written before this process
// started.
// - the atomic writer (`write_file_atomic`, and through it every record, state, settings file
//   and catalog picture): `temporary_file_name(<name>, ...)`, ".<name>.veltra-<id>.tmp", in
//   the target's folder; the sweep takes it in the pack cache, the profile folder, the folders
//   of the pack's destinations and the transaction's folders in backups/; the uninstaller's
//   clean-up in the update folders; elsewhere (records of a few KiB) it stays;
// - the atomic copier (`copy_file_atomic`: pack cache, game files, backups/, add-on backups
//   and their restore): `temporary_file_name(kCopyTemporaryBase, ...)`, ".copy.veltra-<id>.tmp",
//   in the destination's folder; the sweep takes it where it takes the writer's, and older
//   ones in the profile's `kAddonBackupFolder` (every depth) and in `kAddonStagingFolders`;
// - the add-on installer (`stage_totem_file_at`, `stage_addon_copy_at`): `addon_staging_file_name`
//   in `kAddonStagingFolders` of the game directory; the sweep takes older ones, and ones
//   dated more than a minute ahead of its clock (the clock was set back since);
// - the add-on import (`copy_import_to_cache`): a folder named by a `random_id` in the cache's
//   `kAddonImportFolder` holding one copy, locked while the import waits; the import's end
//   removes it, the sweep one whose lock it can take, whatever its age;
// - the chosen folder's write test (`prepare_chosen_game_folder`): `write_test_file_name` in
//   the chosen folder, the game root; the sweep takes older ones;
// - the Java unpack (`unpack_managed_java`): "temurin21-<digest>-<id>.staging" in runtime/;
//   the next unpack removes it;
// - the install (`install_client`): "installations/staging-<minecraft>-neoforge-<version>"
//   in the profile folder, renamed to the finished install; the next install of those
//   versions goes on in it, one of other versions stays;
// - the natives unpack (`extract_zip_safely`): "<stem>.<id>.tmp" beside each file in the
//   install's "installations/staging-..." folder; it stays there and in the finished install
//   folder, whose file list leaves it out;
// - the downloads (`partial_path`): ".<name>.part" beside each target, no id; the next
//   download of that target resumes it, the clean-up of unfinished downloads
//   (`clean_unfinished_downloads`) removes those below the cache and installations/;
// - the self-update's recovery copy (`start_recovery`): "recovery-<id>.exe" in the update's
//   transaction folder, which it keeps; the uninstaller's clean-up removes it;
// - the self-update's restore copies: "restore.exe" (`swap_launcher_exe`) and
//   "restore-previous.exe", "restore-previous-unins.exe" and ".dat"
//   (`restore_previous_install`) in the transaction folder, no id; the recovery's restore
//   removes the latter before it copies again, the uninstaller's clean-up removes them all;
// - the game link (`LinkSocketPath`): "veltra-game-auth-<32 hex digits>", a socket, with its
//   ".lock" (locked while the link lives) in $XDG_RUNTIME_DIR/veltra or /tmp/veltra-<uid>;
//   the next link made there removes those whose lock it can take; without either folder
//   both go in a folder of that link, "veltra-link-XXXXXX" (`mkdtemp`) in $TMPDIR or /tmp,
//   itself locked; the link's end removes it, the next start's Boot one whose lock it takes;
// - the legal documents (app/links.cpp): "VeltraLauncher-legal-<32 hex digits>" with the page
//   in the system's temporary folder, opened in the browser; it stays;
// - the launcher settings (app/settings.cpp): "settings.<id>.tmp" in the launcher's config
//   folder; it stays.

/// Whether `text` is what `random_id` gives: 16 lower-case hexadecimal digits.
[[nodiscard]] bool is_random_id(std::string_view text);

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

/// The `base` of the atomic copier's temporary names.
inline constexpr std::string_view kCopyTemporaryBase = "copy";
/// The folder of the profile that holds the add-on actions' backups, one subfolder each.
inline constexpr std::string_view kAddonBackupFolder = "appearance-backups";
/// The folder of the cache that holds the add-on imports' copies, one subfolder each.
inline constexpr std::string_view kAddonImportFolder = "appearance-imports";

/// The name of the chosen folder's write test with the random `id`: ".veltra-write-test-<id>".
[[nodiscard]] std::string write_test_file_name(std::string_view id);

/// Whether `name` is one that `write_test_file_name` makes with a `random_id`.
[[nodiscard]] bool is_write_test_file_name(std::string_view name);

/// Replaces (or creates) `target` with exactly `bytes`: writes a temporary file
/// `temporary_file_name(<name>, <id>)` in the target's folder, flushes it, renames it over the
/// target and flushes the folder. Creates missing parent folders. Readers see the old file or
/// the whole new one; on failure the old content stays and the temporary file is removed.
[[nodiscard]] GameResult<void> write_file_atomic(const std::filesystem::path& target,
                                                 std::string_view bytes);


// The pack roads' changes below the game root held open (`RootAnchor`): every folder on the way
// to a file is reached from the root one name at a time and never through a link, so nothing
// is read, written or removed outside the root even when a folder is swapped for a link
// meanwhile; such a link fails the step with the link refusal.

/// `write_file_atomic` of `target` below `root`, its missing folders made on the way.
[[nodiscard]] GameResult<void> write_file_atomic(const RootAnchor& root, const std::filesystem::path& target,
                                                 std::string_view bytes);

/// Copies `source` to `destination` below `root` through `temporary_file_name(kCopyTemporaryBase,
/// <id>)` in the destination's folder (its missing folders made on the way, the temporary file
/// made and renamed in that folder's descriptor), checking `cancel` before every 128 KiB block.
/// With `replace_existing` false an existing destination makes the copy fail (I/O error) and
/// stay as it was. A `source` below the root is reached as every path there and must be a
/// regular file; one outside it (a folder the player chose) is opened as a plain file by its
/// path.
[[nodiscard]] GameResult<void> copy_file_atomic(const RootAnchor& root, const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const CancelSignal& cancel, bool replace_existing);

/// Renames `from` to `to`, both below `root`, in one step between their folders, never
/// replacing `to` (an I/O error); the target's missing folders are made first and its folder
/// is flushed afterwards; another volume is `CrossDevice`.
[[nodiscard]] GameResult<void> move_file(const RootAnchor& root, const std::filesystem::path& from,
                                         const std::filesystem::path& to);

/// Removes the file or link at `path` below `root`; a missing one, or a missing folder on the
/// way, is no failure.
[[nodiscard]] GameResult<void> remove_file(const RootAnchor& root, const std::filesystem::path& path);

/// Succeeds when the volume of the nearest existing folder at or above `path` has
/// `required_bytes` plus `kFreeSpaceReserve` available to this user. The walk up stays on the
/// path as given (a relative path is not resolved against the current folder); when it runs
/// out of parents, Invalid "Диск установки не найден.".
[[nodiscard]] GameResult<void> ensure_free_space(const std::filesystem::path& path,
                                                 std::uint64_t required_bytes);

/// The same for the volume of the open folder `folder`.
[[nodiscard]] GameResult<void> ensure_free_space_at(int folder, std::uint64_t required_bytes);

/// The same for `path` below `root` (or the root itself), its nearest existing folder reached
/// from the root held open; a link on the way is the link refusal.
[[nodiscard]] GameResult<void> ensure_free_space(const RootAnchor& root, const std::filesystem::path& path,
                                                 std::uint64_t required_bytes);

/// The `NoSpace` error of `ensure_free_space`: "Недостаточно свободного места. Требуется ещё
/// не менее <N> МБ.", N being `required_bytes` in MiB rounded up (the reserve not counted).
[[nodiscard]] GameError insufficient_space_error(std::uint64_t required_bytes);

/// What a listing does with a symbolic link below its folder.
enum class LinksBelow {
    Refuse,    ///< fails with `Invalid` "Ссылка в папке управляемых файлов."
    PassOver,  ///< leaves it out, never following it (the links a runtime archive brings)
};

/// Every file below `folder`, sorted by path component by component (exact, case-
/// sensitive). A missing folder gives an empty list; a link anywhere below is refused or
/// passed over as `links` says; `cancel` is checked before each entry.
[[nodiscard]] GameResult<std::vector<std::filesystem::path>> list_files_recursive(
    const std::filesystem::path& folder, const CancelSignal& cancel,
    LinksBelow links = LinksBelow::Refuse);

/// The same of `folder` below `root` (or the root itself), every folder reached from the root
/// held open: a link on the way to `folder` is the link refusal, one below it as `links` says.
[[nodiscard]] GameResult<std::vector<std::filesystem::path>> list_files_recursive(
    const RootAnchor& root, const std::filesystem::path& folder, const CancelSignal& cancel, LinksBelow links);

/// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 128 KiB blocks with
/// `cancel` checked before each.
[[nodiscard]] GameResult<std::string> sha256_file(const std::filesystem::path& path,
                                                  const CancelSignal& cancel);

/// The same of the open file `fd`, read from where it stands to its end.
[[nodiscard]] GameResult<std::string> sha256_open_file(int fd, const CancelSignal& cancel);

}  // namespace veltra::game
