#pragma once
// The update of an installer-made install: the new signed installer runs silently over the
// registered install, with the launcher and the uninstaller's two files backed up first and
// put back when the run fails. package.json marks a run in flight; a start that finds one
// hands the transaction to a recovery copy, which keeps the new install or restores the old.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/result.h"
#include "update/file_changes.h"
#include "update/portable_swap.h"
#include "update/release_check.h"
#include "update/update_layout.h"
#include "update/update_records.h"

namespace veltra::update {

/// The build marker every signed installer carries, as UTF-16 little-endian text.
[[nodiscard]] std::string installer_build_marker();
/// The version field of `version` in a signed installer: "V/" and the version text, filled
/// with spaces to 50 characters, and one NUL, as UTF-16 little-endian text.
[[nodiscard]] std::string installer_version_field(const SemVer& version);

/// setup.exe must be a signed installer of the offer: an executable carrying the build marker,
/// the installer target's SHA-256 and length, and the version field of the release.
[[nodiscard]] Result<void, std::string> check_signed_installer(const std::filesystem::path& setup,
                                                               const UpdateOffer& offer);

/// The text of an installer's end: "exit code: 24", or "exit code: 0x…" when the high bit is set;
/// a signal as "signal: N".
[[nodiscard]] std::string installer_exit_text(const platform::ExitStatus& status);

/// The installer transaction of `transaction`: backups, package.json, the silent run of
/// setup.exe, the checks of the installed version and its confirmed start; the previous
/// install is put back when the run fails. `registration` is the registration file;
/// `game_files` is released before the new version starts.
[[nodiscard]] Result<void, std::string> stage_installer(const InstallLayout& layout,
                                                        const UpdateTransaction& transaction,
                                                        const UpdateOffer& offer,
                                                        const std::filesystem::path& registration,
                                                        std::optional<platform::FileLock> game_files,
                                                        FileChanges& changes,
                                                        std::chrono::milliseconds ready_limit = kReadyTimeLimit);

/// Puts the backups of `transaction` back over the install and the registered version back to
/// `pending.from`, when the registration shows `from` or `to`.
[[nodiscard]] Result<void, std::string> restore_previous_install(const InstallLayout& layout,
                                                                 const UpdateTransaction& transaction,
                                                                 const Pending& pending,
                                                                 const std::filesystem::path& registration,
                                                                 FileChanges& changes);

/// An interrupted run: keeps the new install when it confirmed its start, is registered and
/// verifies, else restores the previous one. True when it restored; false also when there
/// was no run in flight. package.json is deleted unless the restore failed.
[[nodiscard]] Result<bool, std::string> recover_package_update(const InstallLayout& layout,
                                                              const UpdateTransaction& transaction,
                                                              const std::filesystem::path& registration,
                                                              FileChanges& changes);

}  // namespace veltra::update
