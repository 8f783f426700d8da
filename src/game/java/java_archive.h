#pragma once
// The managed runtime's archive: a Temurin 21 .tar.gz kept in the download cache as
// cache/temurin21-<SHA-256>.tar.gz. Read-only checks and the safe unpacking of it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/error.h"
#include "game/files/profile.h"
#include "game/files/root_anchor.h"
#include "support/cancel.h"

namespace veltra::game {

/// The cap on the declared (and the actually written) size of a runtime archive's content.
inline constexpr std::uint64_t kMaxJavaArchiveBytes = 2147483648ull;
/// The cap on the number of entries of a runtime archive.
inline constexpr std::size_t kMaxJavaArchiveEntries = 100000;

/// "cache/temurin21-<checksum>.tar.gz", the cached archive relative to the client folder.
[[nodiscard]] std::string java_archive_relative_path(const std::string& checksum);

/// The cached archive's path when it exists below `root` and its SHA-256 equals `checksum`
/// (either letter case); nothing when it is absent or differs. The archive is reached from the
/// root held open: a link on the way or at its name is the link refusal, anything else but a
/// regular file at its name fails as the open or the read does; a malformed `checksum` is
/// Invalid "Некорректная контрольная сумма.". Hashes on the calling thread.
[[nodiscard]] GameResult<std::optional<std::filesystem::path>> verify_java_archive(
    const RootAnchor& root, const std::string& checksum, const CancelSignal& cancel);

/// Every regular file of the archive at `archive` below `root` with its declared size and
/// SHA-256, in archive order, named by its entry name. Folder entries and links that stay
/// inside the archive are passed over; a link leading outside, a hard link or a special file
/// is refused ("Небезопасный архив Java 21."), as is a declared total above 2 GiB.
[[nodiscard]] GameResult<std::vector<ManagedFile>> list_java_archive_files(
    const RootAnchor& root, const std::filesystem::path& archive, const CancelSignal& cancel);

/// Unpacks the archive at `archive` below `root` (opened once, read twice) into the existing,
/// empty folder held open as `destination`: entry names checked, executable bits kept,
/// symbolic links created only when their target stays inside the folder, the caps held on
/// the bytes actually written. Every folder and file is made from `destination` one name at a
/// time and never through a link (a link on the way is the link refusal), whatever becomes of
/// the folder's path meanwhile. Gives the runtime's file list: every regular file written, by
/// its path below the folder with its size and SHA-256 as written, in path order, without the
/// names an installation's file list leaves out. Files already written stay on failure; the
/// caller discards the folder.
[[nodiscard]] GameResult<std::vector<ManagedFile>> extract_java_archive(const RootAnchor& root,
                                                                        const std::filesystem::path& archive,
                                                                        int destination,
                                                                        const CancelSignal& cancel);

}  // namespace veltra::game
