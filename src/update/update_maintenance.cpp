/*
 * Prepares a registered install for removal in two modes. Without `clean` it asks running
 * launchers to close through a locked request file, then tests that the update files can be
 * locked; with `clean` it skips the request and, after the same test, deletes them. Both modes
 * share one walk of the update folder, which picks entries by known names and gathers files and
 * folders into work lists. Nothing is deleted from those lists until the walk and the lock test
 * have succeeded for every file.
 */
#include "update/update_maintenance.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "game/files/files.h"
#include "platform/file_lock.h"
#include "platform/fs_ops.h"
#include "platform/process_watch.h"
#include "support/utf8.h"
#include "update/registration.h"
#include "update/update_layout.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

bool is_hex_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool is_store_name(std::string_view name) {
    // A versioned copy ("2.root.json") is digits and a dot before a store name.
    const std::size_t dot = name.find('.');
    // Only one version prefix is removed, and only if it is all digits: "root.json" keeps its
    // first part, and "1.2.root.json" becomes "2.root.json", which matches nothing. A leading dot
    // gives position 0 and is left alone.
    if (dot != std::string_view::npos && dot > 0 &&
        name.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos) {
        name.remove_prefix(dot + 1);
    }
    for (std::string_view known : {"root.json", "targets.json", "snapshot.json", "timestamp.json", "latest_known_time.json"}) {
        if (name == known) return true;
    }
    return false;
}

bool is_job_file(std::string_view name) {
    for (std::string_view known : {"updater.exe", "previous.exe", "restore.exe", "payload.exe", "armed", "journal.json",
                                   "ready.json", "setup.exe", "setup.log", "previous-unins.exe", "previous-unins.dat",
                                   "restore-previous.exe", "restore-previous-unins.exe", "restore-previous-unins.dat",
                                   "package.json", "recovery-armed"}) {
        if (name == known) return true;
    }
    return is_recovery_exe_name(name);
}

bool is_channel_file(std::string_view name) {
    return name == "history.json" || name == "package-history.json" || name == "result.json";
}

/// A selected name, or a temporary name of one: the atomic writer's, or the older
/// ".<base>-<hex>.tmp".
template <class Known>
bool selected(std::string_view name, Known known) {
    if (known(name)) return true;
    if (const auto base = game::temporary_file_base(name)) return known(*base);
    // The length test must come first: ".tmp" alone has the right start and end, but its 4
    // characters would make the subtraction below wrap around.
    if (name.size() < 5 || !name.starts_with('.') || !name.ends_with(".tmp")) return false;
    const std::string_view middle = name.substr(1, name.size() - 5);
    // The last dash is the divider because base names can contain dashes.
    // ".package-history.json-1a2b.tmp" leaves "package-history.json-1a2b", which splits into the
    // known name "package-history.json" and the digits "1a2b".
    const std::size_t dash = middle.rfind('-');
    return dash != std::string_view::npos && is_hex_digits(middle.substr(dash + 1)) && known(middle.substr(0, dash));
}

// Folder order matters: a metadata store is listed before the folder that holds it, so deleting in
// list order reaches the inner one first.
struct WorkLists {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

template <class Known>
Result<void, std::string> select_files(const fs::path& folder, Known known, WorkLists& lists) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        // Unknown names are passed over and stay on disk, whereas a known name that turns out to
        // be a link or a folder stops the whole run.
        if (!is_valid_utf8(name) || !selected(name, known)) continue;
        if (auto plain = check_plain_file(it->path()); !plain) return plain;
        lists.files.push_back(it->path());
    }
    if (error) return fail(error.message());
    return {};
}

Result<WorkLists, std::string> walk(const fs::path& updates_dir) {
    WorkLists lists;
    std::error_code error;
    for (fs::directory_iterator it(updates_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        const bool channel = name == "beta" || name == "stable";
        // Only channel folders and transaction folders are entered. Anything else directly in the
        // update folder, such as the lock files, is not listed and so is not deleted.
        if (!is_valid_utf8(name) || (!channel && !is_transaction_id(name))) continue;
        if (auto plain = check_plain_dir(it->path()); !plain) return fail(std::move(plain.error()));
        auto listed = channel ? select_files(it->path(), is_channel_file, lists) : select_files(it->path(), is_job_file, lists);
        if (!listed) return fail(std::move(listed.error()));
        const fs::path store = it->path() / (channel ? "tuf" : "metadata");
        auto status = platform::entry_status_no_follow(store);
        if (!status) return fail(status.error().message());
        // A folder without a metadata store is normal and is still listed itself.
        if (*status) {
            if (auto plain = check_plain_dir(store); !plain) return fail(std::move(plain.error()));
            if (auto files = select_files(store, is_store_name, lists); !files) return fail(std::move(files.error()));
            lists.folders.push_back(store);
        }
        lists.folders.push_back(it->path());
    }
    if (error) return fail(error.message());
    return lists;
}

bool launchers_running(const InstallLayout& layout) { return !platform::processes_running(layout.exe).empty(); }

}  // namespace

bool is_recovery_exe_name(std::string_view name) {
    // The length is 9 for "recovery-", 16 for the digits and 4 for ".exe", 29 in all; with both
    // ends matched, the digits must fill exactly the middle.
    return name.size() == 29 && name.starts_with("recovery-") && name.ends_with(".exe") &&
           is_hex_digits(name.substr(9, 16));
}

Result<void, std::string> update_maintenance(bool clean, const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds close_limit) {
    if (arguments.size() != 1) return fail(std::string("Некорректный запрос удаления."));
    auto layout = install_layout();
    if (!layout) return fail(std::move(layout.error()));
    auto registered = registered_version(*layout);
    if (!registered) return fail(std::move(registered.error()));
    if (!*registered) return fail(std::string("Удаление доступно только для зарегистрированной установки."));
    if (!clean) {
        const fs::path request = layout->updates_dir / "removal.request";
        // A request left from an earlier run has to go first, because the exclusive creation below
        // fails if the name exists.
        if (auto removed = remove_plain_file(request); !removed) return removed;
        // A launcher hidden in the tray has no window but must close all the same: every
        // process of this install's executable counts.
        if (launchers_running(*layout)) {
            {
                // The request is locked through the descriptor that created it: opening it
                // again by name could meet whatever took its place in between.
                auto created = platform::open_no_follow(request, O_RDWR | O_CREAT | O_EXCL);
                if (!created) return fail(created.error().message());
                auto held = platform::FileLock::try_lock(std::move(*created), request);
                if (!held) return fail(held.error().message());
                const auto deadline = std::chrono::steady_clock::now() + close_limit;
                // Polls until the launchers are gone or the time is up. The wait can overrun the
                // limit by about one 150 ms sleep, and running out of time is not yet an error.
                while (std::chrono::steady_clock::now() < deadline && launchers_running(*layout)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
            }
            // The lock ended with the inner block, and the request is deleted before the final
            // look, so it does not stay behind when a launcher is still open.
            if (auto removed = remove_plain_file(request); !removed) return removed;
            if (launchers_running(*layout)) return fail(std::string("Закройте окна Veltra Launcher и повторите удаление."));
        }
    }
    auto lists = walk(layout->updates_dir);
    if (!lists) return fail(std::move(lists.error()));
    for (const fs::path& file : lists->files) {
        // Each lock lasts for one iteration, so this tests that nobody holds a file at that
        // moment. Testing all of them before the first deletion means a busy file stops the run
        // with the listed files still in place.
        auto held = platform::FileLock::try_acquire_existing(file);
        if (!held) return fail(held.error().message());
    }
    if (!clean) return {};
    for (const fs::path& file : lists->files) {
        // The kind of entry is checked again at this point, and a file that has vanished since the
        // walk counts as removed.
        if (auto removed = remove_plain_file(file); !removed) return removed;
    }
    for (const fs::path& folder : lists->folders) {
        std::error_code error;
        // This removes a folder only when it is empty. One that still holds an unlisted file
        // reports directory_not_empty, which is accepted, so that file and its folder remain.
        fs::remove(folder, error);
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::directory_not_empty) {
            return fail(error.message());
        }
    }
    return {};
}

}  // namespace veltra::update
