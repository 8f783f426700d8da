/*
 * Swaps the launcher's executable for a verified payload and brings the old bytes back when the
 * new version does not confirm its start. swap_launcher_exe makes the backup, replaces the file
 * and restores it; wait_for_ready starts the new version and watches for its answer, and the
 * installer update uses it as well.
 */
#include "update/portable_swap.h"

#include <thread>

#include "platform/process.h"
#include "update/update_records.h"

namespace veltra::update {

Result<void, std::string> wait_for_ready(const InstallLayout& layout, const UpdateTransaction& transaction,
                                         std::chrono::milliseconds time_limit) {
    platform::ChildCommand command;
    command.program = layout.exe;
    command.arguments = {"--veltra-update-ack", transaction.id};
    command.environment = platform::current_environment();
    command.working_directory = layout.exe.parent_path();
    // The new version runs on after the updater ends.
    command.kill_on_release = false;
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(child.error().message());
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    const auto ready = transaction.dir / "ready.json";
    std::string failure = "Новая версия не подтвердила запуск.";
    for (;;) {
        // A zero wait only asks whether the process has ended, so the loop keeps its own pace and
        // deadline.
        auto ended = child->wait_for(std::chrono::milliseconds(0));
        if (!ended) {
            failure = ended.error().message();
            break;
        }
        // Tested before ready.json, so a version that writes the file and ends before the next
        // poll still counts as failed.
        if (*ended || std::chrono::steady_clock::now() >= deadline) break;
        if (check_plain_file(ready)) {
            // An unreadable record or another process's id is no failure, just a reason to poll
            // again until the deadline.
            auto pid = read_update_record<std::uint32_t>(ready);
            if (pid && *pid == static_cast<std::uint32_t>(child->pid())) return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The process is ended and waited for before returning, so the callers restore the old
    // executable with the new version no longer running.
    child->kill();
    (void)child->wait();
    return fail(std::move(failure));
}

Result<void, std::string> swap_launcher_exe(const InstallLayout& layout, const UpdateTransaction& transaction,
                                            const UpdateOffer& offer, std::optional<platform::FileLock> game_files,
                                            const std::string& own_marker, FileChanges& changes,
                                            std::chrono::milliseconds ready_limit) {
    const auto previous = transaction.dir / "previous.exe";
    const auto before = validate_update_exe(layout.exe, own_marker);
    if (!before) return fail(before.error());
    if (auto copied = changes.copy_file_new(layout.exe, previous); !copied) return copied;
    auto copy_digest = validate_update_exe(previous, own_marker);
    if (!copy_digest) return fail(std::move(copy_digest.error()));
    auto again = validate_update_exe(layout.exe, own_marker);
    if (!again) return fail(std::move(again.error()));
    // The digests of the source before, the copy, and the source after must agree; this shows that
    // the launcher did not change while it was copied.
    if (*copy_digest != *before || *again != *before) {
        return fail(std::string("Копия текущей версии не совпала с исходной."));
    }
    if (auto payload = verify_payload(transaction.dir / "payload.exe", offer); !payload) return payload;
    if (auto replaced = changes.replace_file(transaction.dir / "payload.exe", layout.exe); !replaced) return replaced;
    game_files.reset();

    // Checked again at its final path, so what gets started is what the offer describes.
    auto confirmed = verify_payload(layout.exe, offer);
    if (confirmed) confirmed = wait_for_ready(layout, transaction, ready_limit);
    if (confirmed) return {};

    // Restores from a second copy, so previous.exe stays in the transaction folder if the
    // replacement fails.
    const auto restore = transaction.dir / "restore.exe";
    if (auto copied = changes.copy_file_new(previous, restore); !copied) return copied;
    if (auto replaced = changes.replace_file(restore, layout.exe); !replaced) return replaced;
    auto restored = validate_update_exe(layout.exe, own_marker);
    if (!restored) return fail(std::move(restored.error()));
    if (*restored != *before) return fail(std::string("Не удалось подтвердить восстановление прежней версии."));
    // The old version is back, but the result is still the failure that caused the restore.
    return confirmed;
}

}  // namespace veltra::update
