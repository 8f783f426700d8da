#pragma once
// The launcher's side of the hand-over to the updater: starting the updater copy, seeing it
// armed, and taking the result of the last transaction once.

#include <optional>

#include "platform/process.h"
#include "support/result.h"
#include "update/update_layout.h"
#include "update/update_records.h"

namespace veltra::update {

/// Copies the installed executable to updater.exe of the transaction and starts it with
/// "--veltra-update-apply <own pid> <id>" in the launcher folder. The updater outlives the
/// launcher.
[[nodiscard]] Result<platform::ChildProcess, std::string> start_updater(const UpdateTransaction& transaction,
                                                                        const InstallLayout& layout);

/// True when the updater has created `armed` (a file); any error counts as false.
[[nodiscard]] bool is_update_armed(const UpdateTransaction& transaction);

/// The result of the last transaction, read and deleted under operation.lock; nothing when
/// the lock is busy or the file is missing, unreadable or cannot be deleted (so a result is
/// never reported twice).
[[nodiscard]] std::optional<InstallResult> take_install_result(const InstallLayout& layout);

}  // namespace veltra::update
