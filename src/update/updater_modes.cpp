/*
 * Decides, before the normal start, whether this process acts as an updater, and carries that mode
 * out. `run_updater_mode` branches on the first argument. The apply and recovery modes both go
 * through `prepare`, which ties the running copy to its job folder, confirms the launcher process
 * and then holds operation.lock. The processes signal each other through files in the transaction
 * folder: a copy creates its armed marker and then waits for the launcher that started it to end,
 * and a new version confirms itself through ready.json. Failures travel up as text; true ends the
 * process and false lets the window open.
 */
#include "update/updater_modes.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "game/files/folder.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "platform/random.h"
#include "support/hex.h"
#include "support/utf8.h"
#include "update/exe_checks.h"
#include "update/json_boxed.h"
#include "update/package_update.h"
#include "update/portable_swap.h"
#include "update/release_download.h"
#include "update/registration.h"
#include "update/release_marker.h"
#include "update/update_layout.h"
#include "update/update_maintenance.h"
#include "update/update_repository.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApply = "--veltra-update-apply";
constexpr const char* kAck = "--veltra-update-ack";
constexpr const char* kRecover = "--veltra-package-recover";
// Shared by both sides of the recovery handoff: `start_recovery` removes this file and polls for
// it, `recover` creates it. With different names on the two sides the poll would run out.
constexpr const char* kRecoveryArmed = "recovery-armed";

/// What the common preparation of the apply and recovery modes holds to their end.
struct Prepared {
    InstallLayout layout;
    UpdateTransaction transaction;
    platform::WatchedProcess launcher;
    // Stays held while the `Prepared` object lives, unless released by hand as `recover` does
    // before it starts the launcher.
    platform::FileLock operation_lock;
};

// The whole text must be one decimal number that fits 32 bits, with at most one leading "+".
// `from_chars` takes no plus sign, so it is stripped first: "+42" gives 42. "42x" fails because
// parsing stops before the end, "+" because nothing is left, and "4294967296" because it
// overflows.
Result<std::uint32_t, std::string> parse_pid(const std::string& text) {
    if (!is_valid_utf8(text)) return fail(std::string("Некорректный PID."));
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return fail("invalid digit found in string: " + text);
    }
    return pid;
}

/// A copy of the launcher run from a job folder with "<switch> <pid> <id>": the process id,
/// the install and the transaction, once the copy's own place matches the id.
struct JobCopy {
    // Parsed but not yet tied to a process; `open_launcher_process` does that.
    std::uint32_t pid = 0;
    InstallLayout layout;
    UpdateTransaction transaction;
};

// Works out the install from where this executable lies, not from the command line. For the id "X"
// the file must be <launcher>/<kUpdatesDirName>/X/<own name>; each folder is found by going one
// parent up, and the names are compared before any layout or transaction is opened.
Result<JobCopy, std::string> job_copy(const std::vector<std::string>& arguments, bool (*own_name)(std::string_view)) {
    if (arguments.size() != 3) return fail(std::string("Некорректный запрос установки."));
    auto pid = parse_pid(arguments[1]);
    if (!pid) return fail(std::move(pid.error()));
    const std::string& id = arguments[2];
    if (!is_valid_utf8(id)) return fail(std::string("Некорректная транзакция."));
    std::error_code error;
    // Symlinks are resolved here, so the parents taken below are those of the real file.
    const fs::path self = fs::canonical("/proc/self/exe", error);
    if (error) return fail(error.message());
    const fs::path transaction_dir = self.parent_path();
    // The parent of the root is the root itself, so an unchanged path means there is no level
    // left. For "/updater.exe" the transaction folder is "/", and the next check stops because its
    // parent is "/" again.
    if (transaction_dir.empty() || transaction_dir == self) return fail(std::string("Не найдена папка установки."));
    const fs::path updates_dir = transaction_dir.parent_path();
    if (updates_dir.empty() || updates_dir == transaction_dir) return fail(std::string("Не найден каталог обновлений."));
    const fs::path launcher_dir = updates_dir.parent_path();
    if (launcher_dir.empty() || launcher_dir == updates_dir) return fail(std::string("Не найден лаунчер."));
    if (!own_name(self.filename().string()) || transaction_dir.filename() != id ||
        updates_dir.filename() != kUpdatesDirName) {
        return fail(std::string("Updater запущен за пределами каталога приложения."));
    }
    auto layout = layout_from_dir(launcher_dir);
    if (!layout) return fail(std::move(layout.error()));
    auto transaction = open_transaction(layout->updates_dir, id);
    if (!transaction) return fail(std::move(transaction.error()));
    return JobCopy{*pid, std::move(*layout), std::move(*transaction)};
}

// Has the same signature as `is_recovery_exe_name`, so that `prepare` can take either one as its
// name check.
bool is_updater_name(std::string_view name) { return name == "updater.exe"; }

/// The launcher that started this copy, open for the wait: it must run the installed
/// executable. A process that is gone is the system's error.
Result<platform::WatchedProcess, std::string> open_launcher_process(std::uint32_t pid, const InstallLayout& layout) {
    auto launcher = platform::WatchedProcess::open(static_cast<pid_t>(pid));
    if (!launcher) return fail(launcher.error().message());
    auto image = launcher->executable();
    if (!image) return fail(image.error().message());
    std::error_code error;
    // `error` is not read: on failure `weakly_canonical` returns an empty path, which ends in the
    // same refusal as a foreign executable.
    if (fs::weakly_canonical(*image, error) != layout.exe) {
        return fail(std::string("Не подтверждён процесс Veltra Launcher."));
    }
    return std::move(*launcher);
}

/// The common preparation of the apply and recovery modes: the copy's arguments and place,
/// the launcher process, then operation.lock.
Result<Prepared, std::string> prepare(const std::vector<std::string>& arguments, bool (*own_name)(std::string_view)) {
    // The order matters: the process check needs the layout's executable path, and the lock comes
    // last, so a copy started from a wrong place or with a wrong process id never takes
    // operation.lock.
    auto copy = job_copy(arguments, own_name);
    if (!copy) return fail(std::move(copy.error()));
    auto launcher = open_launcher_process(copy->pid, copy->layout);
    if (!launcher) return fail(std::move(launcher.error()));
    auto lock = open_operation_lock(copy->layout);
    if (!lock) return fail(std::move(lock.error()));
    return Prepared{std::move(copy->layout), std::move(copy->transaction), std::move(*launcher), std::move(*lock)};
}

/// Waits for the launcher that started this copy to end.
Result<void, std::string> wait_for_launcher_exit(platform::WatchedProcess& launcher, const UpdaterLimits& limits) {
    // There are two levels of result: the outer one fails when the wait itself fails, the inner
    // false means the time ran out with the launcher still running. Both stop the caller before it
    // changes the installation.
    auto ended = launcher.wait_for(limits.launcher_exit);
    if (!ended) return fail(ended.error().message());
    if (!*ended) return fail(std::string("Лаунчер не завершился. Прежняя версия сохранена."));
    return {};
}

/// Starts the installed executable without arguments; it outlives this process.
Result<void, std::string> start_installed(const InstallLayout& layout) {
    platform::ChildCommand command;
    command.program = layout.exe;
    command.environment = platform::current_environment();
    command.working_directory = layout.exe.parent_path();
    // `child` is destroyed when this function returns; the started launcher must not go with it.
    command.kill_on_release = false;
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(child.error().message());
    return {};
}

// Runs in the updater copy while the launcher is still open. Everything up to the `armed` marker
// can fail without the launcher having quit. After the marker the launcher is awaited, the new
// version is put in place and the outcome goes to result.json.
Result<void, std::string> apply(Prepared& prepared, const UpdaterLimits& limits, FileChanges& changes) {
    const InstallLayout& layout = prepared.layout;
    const UpdateTransaction& transaction = prepared.transaction;
    // `setup` lives only as long as this if statement, so this is a check that setup.lock can be
    // had now, not a hold for the rest of the function.
    if (auto setup = open_setup_lock(layout); !setup) return fail(std::move(setup.error()));
    if (!update_source_configured()) return fail(std::string("Источник обновлений не настроен."));
    auto source = update_source();
    if (!source) return fail(std::move(source.error()));
    const fs::path metadata = transaction.dir / "metadata";
    if (auto plain = check_plain_dir(metadata); !plain) return plain;
    auto store = prepare_tuf_dir(layout);
    if (!store) return fail(std::move(store.error()));
    // The offer is worked out again from the metadata saved in the transaction folder; nothing
    // about the release is taken over from the launcher's process.
    auto loaded = load_saved_repository(*source, *store, metadata);
    if (!loaded) return fail(std::move(loaded.error()));
    auto registered = registered_version(layout);
    if (!registered) return fail(std::move(registered.error()));
    auto offer = check_release(loaded->repository, layout, *registered, release_version());
    if (!offer) return fail(std::move(offer.error()));
    // An empty offer is a normal answer for the launcher's check, but an error here: this copy was
    // started to install one.
    if (!*offer) return fail(std::string("Нет допустимой новой версии."));
    if (auto staged = verify_staged_files(transaction, **offer); !staged) return staged;
    // `acknowledge_update` in the new version compares its own version with this record, so it
    // must be on disk before the swap can start that version.
    if (auto written = write_record(changes, transaction.dir / "journal.json", Journal{(*offer)->release.version, (*offer)->sha256});
        !written) {
        return written;
    }
    auto game_root = game::load_game_location();
    if (!game_root) return fail(std::move(game_root.error().message));
    // Taken while a refusal still leaves the launcher running, and later moved into the swap, so
    // the game files stay locked across the wait.
    auto game_files = try_lock_game_files(*game_root);
    if (!game_files) return fail(std::move(game_files.error()));
    // The launcher quits once it sees the update armed, so the marker must come before the wait.
    // In the other order both processes would wait for each other until a limit ran out.
    if (auto armed = changes.create_marker(transaction.dir / "armed"); !armed) return armed;
    if (auto ended = wait_for_launcher_exit(prepared.launcher, limits); !ended) return ended;

    // Needed again after a failed swap, when the installed executable is checked against it before
    // being started.
    const std::string own_marker = own_release_marker();
    Result<void, std::string> swapped;
    // A package goes through the installer and needs the existing registration; any other release
    // replaces the executable directly. Both branches take over the game file lock and use the
    // same `ready` limit.
    if ((*offer)->package) {
        const auto registration = registration_path();
        if (!registration) return fail(std::string("Установка Inno Setup не найдена."));
        swapped = stage_installer(layout, transaction, **offer, *registration, std::move(*game_files), changes,
                                  limits.ready);
    } else {
        swapped = swap_launcher_exe(layout, transaction, **offer, std::move(*game_files), own_marker, changes,
                                    limits.ready);
    }
    // If this write fails, its error is returned although the swap stands.
    if (swapped) {
        return write_record(changes, layout.channel_dir / "result.json",
                            InstallResult::installed((*offer)->release.version.text()));
    }
    // The failure is recorded before the launcher is started below, so the record is already there
    // when that launcher looks for a result.
    std::cerr << "Update failed: " << swapped.error() << std::endl;
    (void)write_record(changes, layout.channel_dir / "result.json", InstallResult::failure());
    // An installer update that left package.json is the next start's to recover: starting
    // the launcher here would race that recovery.
    const auto package = platform::entry_status_no_follow(transaction.dir / "package.json");
    // A status that can't be read counts as a package.json that exists: the launcher is then not
    // started either.
    if (!package || *package) return swapped;
    // The executable is started only if it passes the check against the marker. Whether the start
    // worked is not reported; the swap's error is the more useful one and is returned either way.
    if (validate_update_exe(layout.exe, own_marker)) (void)start_installed(layout);
    return swapped;
}

/// Hands an interrupted installer run to a recovery copy of the launcher in its job folder:
/// prepared under operation.lock and setup.lock (either busy: another process is at work,
/// and this start ends silently), started once both are closed, with this process's id, and
/// seen armed before this start ends.
Result<void, std::string> start_recovery(const fs::path& launcher_dir, const std::string& id,
                                         const UpdaterLimits& limits, FileChanges& changes) {
    auto layout = layout_from_dir(launcher_dir);
    if (!layout) return fail(std::move(layout.error()));
    auto operation = open_operation_lock(*layout);
    // An empty result is success, which `default_path` turns into true, so this start ends without
    // a window.
    if (!operation) return {};
    auto setup = open_setup_lock(*layout);
    if (!setup) return {};
    auto transaction = open_transaction(layout->updates_dir, id);
    if (!transaction) return fail(std::move(transaction.error()));
    // Eight bytes become 16 hex digits, so each attempt gets its own file name and does not
    // collide with a copy left by an earlier one.
    std::uint8_t random[8];
    if (!platform::fill_random(random)) return fail(platform::last_system_error().message());
    const fs::path copy = transaction->dir / ("recovery-" + to_hex(random) + ".exe");
    const fs::path armed = transaction->dir / kRecoveryArmed;
    if (auto copied = changes.copy_file_new(layout->exe, copy); !copied) return copied;
    // A marker left by an earlier attempt would make the loop below report success before the new
    // copy has done anything.
    if (auto removed = changes.remove_file(armed); !removed) return removed;
    // The copy takes both locks itself, in `prepare` and `recover`. If they were still held here,
    // it would fail at once.
    setup->release();
    operation->release();
    platform::ChildCommand command;
    command.program = copy;
    command.arguments = {kRecover, std::to_string(::getpid()), id};
    command.environment = platform::current_environment();
    command.working_directory = launcher_dir;
    command.kill_on_release = false;  // the recovery outlives this start
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(child.error().message());
    // With the defaults this is 100 checks 50 ms apart, about 5 seconds. The wait on the child
    // doubles as the pause, so a copy that ends early cuts the loop short instead of using up the
    // limit.
    for (int check = 0; check < limits.recovery_checks; ++check) {
        if (check_plain_file(armed)) return {};
        auto ended = child->wait_for(limits.recovery_check_interval);
        if (!ended) return fail(ended.error().message());
        if (*ended) break;
    }
    // A last look, for a marker created after the last check in the loop, either during the final
    // pause or just before the copy ended.
    if (check_plain_file(armed)) return {};
    return fail(std::string("Не удалось начать восстановление пакета."));
}

/// The recovery copy: holds operation.lock and setup.lock, marks itself armed once its
/// launcher is confirmed, waits for that launcher to end, keeps or restores the interrupted
/// installer run and starts the launcher.
Result<void, std::string> recover(const std::vector<std::string>& arguments, const UpdaterLimits& limits,
                                  FileChanges& changes) {
    auto prepared = prepare(arguments, is_recovery_exe_name);
    if (!prepared) return fail(std::move(prepared.error()));
    const InstallLayout& layout = prepared->layout;
    const UpdateTransaction& transaction = prepared->transaction;
    // Held through the whole recovery, so another start that probes setup.lock finds it busy.
    auto setup = open_setup_lock(layout);
    if (!setup) return fail(std::move(setup.error()));
    const fs::path armed = transaction.dir / kRecoveryArmed;
    if (auto removed = changes.remove_file(armed); !removed) return removed;
    // This lets the polling start return and end, which is what the wait on the next line needs.
    // Created later, it would leave both sides waiting.
    if (auto marked = changes.create_marker(armed); !marked) return marked;
    if (auto ended = wait_for_launcher_exit(prepared->launcher, limits); !ended) return ended;
    const auto registration = registration_path();
    if (!registration) return fail(std::string("Не найдена запись для восстановления."));
    auto restored = recover_package_update(layout, transaction, *registration, changes);
    if (!restored) return fail(std::move(restored.error()));
    // True means that the update did not hold, so a failure is recorded for the launcher to show.
    // Otherwise result.json is left alone.
    if (*restored) {
        if (auto written = write_record(changes, layout.channel_dir / "result.json", InstallResult::failure()); !written) {
            return written;
        }
    }
    // Both locks go before the start: the new launcher runs `default_path`, which would take a
    // held setup.lock for a running installer and end, and its update check needs operation.lock.
    setup->release();
    prepared->operation_lock.release();
    return start_installed(layout);
}

/// The start of a launcher without an updater switch: an interrupted installer update
/// (a transaction folder with package.json) or a running one (setup.lock held) ends it.
Result<bool, std::string> default_path(const UpdaterLimits& limits, FileChanges& changes) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // An unreadable link or another file name means a normal start, not an error.
    if (error || self.filename() != kLauncherExeName || !self.has_parent_path()) return false;
    const fs::path updates_dir = self.parent_path() / kUpdatesDirName;
    auto status = platform::entry_status_no_follow(updates_dir);
    if (!status) return fail(status.error().message());
    if (!*status) return false;
    if (auto plain = check_plain_dir(updates_dir); !plain) return fail(std::move(plain.error()));
    std::size_t interrupted = 0;
    std::optional<std::string> job;
    for (fs::directory_iterator it(updates_dir, error), end; !error && it != end; it.increment(error)) {
        // A folder counts only with a valid id as its name and a plain package.json inside; other
        // entries are passed over. `job` keeps the last match, which is used only when it is the
        // sole one.
        if (is_transaction_id(it->path().filename().string()) && check_plain_dir(it->path()) &&
            check_plain_file(it->path() / "package.json")) {
            ++interrupted;
            job = it->path().filename().string();
        }
    }
    // Checked before the count is used: a listing that broke off could otherwise pass for one
    // without interrupted updates.
    if (error) return fail(error.message());
    // With two or more candidates nothing here tells which one to recover, so none is touched.
    if (interrupted >= 2) return fail(std::string("Обнаружено несколько незавершённых обновлений."));
    if (interrupted == 1) {
        if (auto started = start_recovery(self.parent_path(), *job, limits, changes); !started) {
            return fail(std::move(started.error()));
        }
        return true;
    }
    const fs::path setup_lock = updates_dir / "setup.lock";
    if (auto plain = check_absent_or_plain_file(setup_lock); !plain) return fail(std::move(plain.error()));
    auto lock_status = platform::entry_status_no_follow(setup_lock);
    if (!lock_status || !*lock_status) return false;
    // If the lock is free, the probe takes it and lets it go on return, so the normal start does
    // not hold setup.lock.
    auto probe = platform::FileLock::try_acquire_existing(setup_lock);
    if (!probe && platform::is_lock_busy(probe.error())) return true;  // an installer update runs
    if (!probe) return fail(probe.error().message());
    return false;
}

// Each argument in cmdline ends with a zero byte. "launcher\0--veltra-update-ack\0X\0" is split
// into three strings and the program name is dropped, leaving the switch and "X". After the last
// zero byte `start` equals the size, so no empty argument is added at the end.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

}  // namespace

Result<bool, std::string> run_updater_mode(const std::vector<std::string>& arguments, const UpdaterLimits& limits,
                                           FileChanges& changes) {
    // A first argument that is not valid UTF-8 is treated like an unknown one: both go to
    // `default_path`.
    if (arguments.empty() || !is_valid_utf8(arguments[0])) return default_path(limits, changes);
    // Leaves before `default_path`, which would end a start that finds package.json or a held
    // setup.lock. The confirmation itself is made by a separate call to `acknowledge_update`.
    if (arguments[0] == kAck) return false;
    if (arguments[0] == "--veltra-uninstall-prepare" || arguments[0] == "--veltra-uninstall-clean") {
        auto done = update_maintenance(arguments[0] == "--veltra-uninstall-clean", arguments);
        if (!done) return fail(std::move(done.error()));
        return true;
    }
    if (arguments[0] == kApply) {
        auto prepared = prepare(arguments, is_updater_name);
        if (!prepared) return fail(std::move(prepared.error()));
        if (auto applied = apply(*prepared, limits, changes); !applied) return fail(std::move(applied.error()));
        return true;
    }
    if (arguments[0] == kRecover) {
        if (auto recovered = recover(arguments, limits, changes); !recovered) return fail(std::move(recovered.error()));
        return true;
    }
    return default_path(limits, changes);
}

// The `min` keeps the range valid when `argc` is 0: begin and end are then equal and the list is
// empty. With `argc` 3 the list holds argv[1] and argv[2].
Result<bool, std::string> run_updater_mode(int argc, char** argv) {
    return run_updater_mode(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

Result<void, std::string> acknowledge_update(const std::vector<std::string>& arguments) {
    // Any other command line is success with nothing written, so the call is harmless in a normal
    // start.
    if (arguments.size() != 2 || arguments[0] != kAck) return {};
    auto layout = install_layout();
    if (!layout) return fail(std::move(layout.error()));
    if (!is_valid_utf8(arguments[1])) return fail(std::string("Некорректная транзакция."));
    auto transaction = open_transaction(layout->updates_dir, arguments[1]);
    if (!transaction) return fail(std::move(transaction.error()));
    const fs::path journal_path = transaction->dir / "journal.json";
    if (auto plain = check_plain_file(journal_path); !plain) return plain;
    auto journal = read_update_record<Journal>(journal_path);
    if (!journal) return fail(std::move(journal.error()));
    // `apply` wrote the journal before the swap, so a match means that the running build is the
    // one this transaction was to install.
    if (journal->version != release_version()) return fail(std::string("Не удалось подтвердить установленную версию."));
    // The last step, so a start that fails one of the checks above leaves no confirmation behind.
    return write_json_boxed(transaction->dir / "ready.json", static_cast<std::uint32_t>(::getpid()));
}

Result<void, std::string> acknowledge_update() { return acknowledge_update(own_arguments()); }

}  // namespace veltra::update
