#pragma once
// The uninstaller's two steps: "--veltra-uninstall-prepare" asks every running launcher of
// this install to close and proves that every file the clean-up would delete can be taken
// exclusively; "--veltra-uninstall-clean" deletes what the self-update left in the update
// folder (transaction folders, channel records, metadata stores), nothing else.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace veltra::update {

/// 29 bytes: "recovery-", 16 hexadecimal digits of either case, ".exe".
[[nodiscard]] bool is_recovery_exe_name(std::string_view name);

/// `arguments` without the program name: exactly the one switch ("Некорректный запрос
/// удаления."). The install must be registered ("Удаление доступно только для
/// зарегистрированной установки."). Prepare waits up to `close_limit` for the launchers of
/// this install (shown or hidden in the tray) to end ("Закройте окна Veltra Launcher и
/// повторите удаление.").
[[nodiscard]] Result<void, std::string> update_maintenance(bool clean, const std::vector<std::string>& arguments,
                                                           std::chrono::milliseconds close_limit = std::chrono::seconds(35));

}  // namespace veltra::update
