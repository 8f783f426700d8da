#pragma once
// An installed client as a list of files with sizes and SHA-256 digests: building the list
// from a finished folder and checking files against it. Both work on any folder below the game
// root held open (the managed Java runtime and the pack use them too) and spread the hashing over the machine's cores;
// results and failures are those of a one-by-one walk in list order.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "game/error.h"
#include "game/files/files.h"
#include "game/files/profile.h"
#include "support/cancel.h"

namespace veltra::game {

/// Whether a file at `relative` ("/" between names) below an installation's folder belongs in
/// its file list: not when it ends in ".log", ".tmp" or ".part", nor a top-level
/// launcher_profiles.json.
[[nodiscard]] bool kept_in_installation_list(std::string_view relative);

/// Every regular file below `folder` (below `root` or the root itself) as a `ManagedFile` in
/// path order, skipping names that `kept_in_installation_list` leaves out. A missing folder
/// gives an empty list. Every folder and file is reached from the root held open: a link on the
/// way to `folder` is the link refusal, one below it fails or is passed over as `links` says.
[[nodiscard]] GameResult<std::vector<ManagedFile>> collect_installation_files(
    const RootAnchor& root, const std::filesystem::path& folder, const CancelSignal& cancel,
    LinksBelow links = LinksBelow::Refuse);

/// Sizes and SHA-256 digests of files under `base` (below `root` or the root itself), given by
/// their relative "/" paths, in the given order, each reached from the root held open.
[[nodiscard]] GameResult<std::vector<ManagedFile>> describe_files(const RootAnchor& root,
                                                                  const std::filesystem::path& base,
                                                                  std::vector<std::string> relative_paths,
                                                                  const CancelSignal& cancel);

/// The failure of a missing, non-regular, resized or changed file, given the path it names.
using RepairError = GameError (*)(const std::string& path);

/// One entry of a combined check: the file and the folder its path is relative to (below the
/// root the check is given, or the root itself).
struct FileCheck {
    const std::filesystem::path* base = nullptr;
    const ManagedFile* file = nullptr;
    /// What the repair failure names; `file->path` when null.
    const std::string* shown = nullptr;
    RepairError repair = nullptr;  ///< `repair_needed_error` when null
};

/// Checks every entry, each file reached from the root held open and never through a link (a
/// link on the way is the link refusal): the first missing, non-regular, resized or changed
/// file fails with its repair text, by default `Integrity` "Требуется восстановление файла: " +
/// its stored path. Hashes on `threads` workers (0: one per core the process may run on). `verified(i)` is called on the calling thread for each entry in list order once
/// it and every entry before it passed. The failure is the one of the first failing entry
/// in list order; `Cancelled` as soon as `cancel` is set.
[[nodiscard]] GameResult<void> verify_files_in_parallel(const RootAnchor& root, const std::vector<FileCheck>& checks,
                                                        const CancelSignal& cancel,
                                                        const std::function<void(std::size_t)>& verified,
                                                        unsigned threads = 0);

/// The repair text of a recorded file: `Integrity` "Требуется восстановление файла: " + path.
[[nodiscard]] GameError repair_needed_error(const std::string& path);

}  // namespace veltra::game
