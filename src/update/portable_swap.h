#pragma once
// The portable swap: the installed executable is replaced by the verified payload, the new
// version must confirm its start, and the previous executable comes back when it does not.

#include <chrono>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "support/result.h"
#include "update/exe_checks.h"
#include "update/file_changes.h"
#include "update/update_layout.h"

namespace veltra::update {

/// How long a freshly started version has to write ready.json.
inline constexpr std::chrono::seconds kReadyTimeLimit{30};

/// Starts the installed executable with "--veltra-update-ack <id>" in the launcher folder
/// and waits, polling every 100 ms, until ready.json of the transaction holds its process
/// id. The new version ended or the time passed: it is killed and "Новая версия не
/// подтвердила запуск.". On success it keeps running (it outlives this process).
[[nodiscard]] Result<void, std::string> wait_for_ready(const InstallLayout& layout,
                                                       const UpdateTransaction& transaction,
                                                       std::chrono::milliseconds time_limit = kReadyTimeLimit);

/// Replaces the installed executable (which must be this build: `own_marker`) with
/// payload of the transaction, keeping previous; confirms the new version's start and
/// restores the previous executable when that fails. Releases `game_files` once the
/// executable is replaced. Every file change goes through `changes`.
[[nodiscard]] Result<void, std::string> swap_launcher_exe(const InstallLayout& layout,
                                                          const UpdateTransaction& transaction,
                                                          const UpdateOffer& offer,
                                                          std::optional<platform::FileLock> game_files,
                                                          const std::string& own_marker, FileChanges& changes,
                                                          std::chrono::milliseconds ready_limit = kReadyTimeLimit);

}  // namespace veltra::update
