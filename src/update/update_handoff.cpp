/*
 * Starts a copy of the installed launcher as a separate updater process for one transaction, and
 * later collects what was recorded about the outcome. After the start, the transaction folder
 * carries the sign that the updater is armed, while the result is taken from the channel folder
 * under the operation lock.
 */
#include "update/update_handoff.h"

#include <unistd.h>

#include "platform/fs_ops.h"
#include "update/file_changes.h"

namespace veltra::update {

Result<platform::ChildProcess, std::string> start_updater(const UpdateTransaction& transaction,
                                                          const InstallLayout& layout) {
    const auto updater = transaction.dir / "updater.exe";
    // The child runs this copy, so its program path lies in the transaction folder and not at the
    // installed file.
    if (auto copied = system_file_changes().copy_file_new(layout.exe, updater); !copied) {
        return fail(std::move(copied.error()));
    }
    platform::ChildCommand command;
    command.program = updater;
    command.arguments = {"--veltra-update-apply", std::to_string(::getpid()), transaction.id};
    command.environment = platform::current_environment();
    command.working_directory = layout.exe.parent_path();
    command.kill_on_release = false;
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(child.error().message());
    return std::move(*child);
}

bool is_update_armed(const UpdateTransaction& transaction) {
    std::error_code error;
    return std::filesystem::is_regular_file(transaction.dir / "armed", error);
}

std::optional<InstallResult> take_install_result(const InstallLayout& layout) {
    // Held until return, so the check, the read and the delete happen under one lock.
    auto lock = open_operation_lock(layout);
    if (!lock) return std::nullopt;
    const auto path = layout.channel_dir / "result.json";
    if (!check_plain_file(path)) return std::nullopt;
    auto result = read_update_record<InstallResult>(path);
    if (!result) return std::nullopt;
    if (!platform::remove_file(path)) return std::nullopt;
    return *result;
}

}  // namespace veltra::update
