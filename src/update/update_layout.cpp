/*
 * Works out where the running install keeps its update data and hands out paths, locks and
 * transaction folders only after looking at what is on disk. The checks read an entry's own status
 * without following links, and the functions that create, delete or lock are built on them. A
 * layout comes first, since the locks, the metadata folder and new transactions take their paths
 * from it. The last functions are separate from the disk work and turn the configured base address
 * into the repository address.
 */
#include "update/update_layout.h"

#include <memory>

#include "platform/fs_ops.h"
#include "platform/random.h"
#include "support/hex.h"
#include "support/url.h"
#include "update/release_marker.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotPlainFile = "Недопустимый файл в каталоге обновления.";
constexpr const char* kNotPlainDir = "Каталог обновления должен быть обычной папкой приложения.";
constexpr const char* kBadSource = "Недопустимый источник обновления приложения.";

std::string system_text(const std::error_code& error) { return error.message(); }

// The path is examined before the lock is attempted, so a link or folder standing in the lock
// file's place is refused with the plain-file text.
Result<platform::FileLock, std::string> open_lock(const fs::path& path) {
    if (auto plain = check_absent_or_plain_file(path); !plain) return fail(std::move(plain.error()));
    // Busy is the system's error too: callers tell it apart by the attempt, not by the text.
    auto lock = platform::FileLock::try_acquire(path);
    if (!lock) return fail(system_text(lock.error()));
    return std::move(*lock);
}

}  // namespace

Result<void, std::string> check_plain_file(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    // A missing entry arrives as a successful status with no value; it becomes an error here so
    // that callers needing the file cannot mistake absence for success.
    if (!*status) return fail(system_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    if ((*status)->is_link || (*status)->is_directory) return fail(std::string(kNotPlainFile));
    return {};
}

Result<void, std::string> check_plain_dir(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return fail(system_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    if ((*status)->is_link || !(*status)->is_directory) return fail(std::string(kNotPlainDir));
    return {};
}

// The first look only separates missing from present, and the second judges the kind. An entry
// that disappears between the two is therefore reported as not found.
Result<void, std::string> check_absent_or_plain_file(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return {};
    return check_plain_file(path);
}

Result<void, std::string> ensure_update_dir(const fs::path& path) {
    std::error_code error;
    fs::create_directory(path, error);
    // An entry already in the way is not judged here: check_plain_dir decides, so a link or a file
    // under this name still fails, with that check's own text.
    if (error && error != std::errc::file_exists) return fail(system_text(error));
    return check_plain_dir(path);
}

Result<void, std::string> remove_plain_file(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return {};
    if (auto plain = check_plain_file(path); !plain) return plain;
    if (auto removed = platform::remove_file(path); !removed) return fail(system_text(removed.error()));
    return {};
}

Result<InstallLayout, std::string> install_layout() {
    std::error_code error;
    // On Linux this link names the file the process was started from. If that file has since been
    // deleted, the kernel adds " (deleted)" to the target, and the checks below fail.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail(system_text(error));
    if (auto plain = check_plain_file(exe); !plain) return fail(std::move(plain.error()));
    if (exe.filename() != kLauncherExeName) return fail(std::string("Недопустимое имя установленного лаунчера."));
    if (!exe.has_parent_path()) return fail(std::string("Не найдена папка лаунчера."));
    return layout_from_dir(exe.parent_path());
}

Result<InstallLayout, std::string> layout_from_dir(const fs::path& launcher_dir) {
    std::error_code error;
    // Links in the folder part are resolved once here, so the three paths share one real prefix;
    // the executable's own name is then checked without following a link.
    const fs::path folder = fs::canonical(launcher_dir, error);
    if (error) return fail(system_text(error));
    InstallLayout layout{folder / kLauncherExeName, folder / kUpdatesDirName, folder / kUpdatesDirName / kUpdateChannel};
    if (auto plain = check_plain_file(layout.exe); !plain) return fail(std::move(plain.error()));
    // The update folder must come before the channel folder inside it, because ensure_update_dir
    // creates a single level.
    if (auto made = ensure_update_dir(layout.updates_dir); !made) return fail(std::move(made.error()));
    if (auto made = ensure_update_dir(layout.channel_dir); !made) return fail(std::move(made.error()));
    return layout;
}

Result<platform::FileLock, std::string> open_operation_lock(const InstallLayout& layout) {
    return open_lock(layout.updates_dir / "operation.lock");
}

Result<platform::FileLock, std::string> open_setup_lock(const InstallLayout& layout) {
    return open_lock(layout.updates_dir / "setup.lock");
}

Result<fs::path, std::string> prepare_tuf_dir(const InstallLayout& layout) {
    const fs::path tuf = layout.channel_dir / "tuf";
    if (auto made = ensure_update_dir(tuf); !made) return fail(std::move(made.error()));
    std::error_code error;
    // A failure to open or advance the iterator ends the loop and is reported after it, so a
    // partly read folder never counts as checked. One link or subfolder makes the whole call fail.
    for (fs::directory_iterator it(tuf, error), end; !error && it != end; it.increment(error)) {
        if (auto plain = check_plain_file(it->path()); !plain) return fail(std::move(plain.error()));
    }
    if (error) return fail(system_text(error));
    return tuf;
}

Result<std::optional<platform::FileLock>, std::string> try_lock_game_files(const fs::path& game_root) {
    const fs::path path = game_root / "launcher.lock";
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    // An empty optional is a success that means there is no lock to take; callers must tell it
    // from both a held lock and an error.
    if (!*status) return std::optional<platform::FileLock>();
    if (auto plain = check_plain_file(path); !plain) return fail(std::move(plain.error()));
    // Only an existing file is opened, so asking about the lock does not add a lock file to the
    // game folder.
    auto fd = platform::FileLock::open_existing(path);
    if (!fd) {
        // Gone since the look: as when it was never there, nothing to wait for.
        if (fd.error() == std::errc::no_such_file_or_directory) {
            return std::optional<platform::FileLock>();
        }
        return fail(system_text(fd.error()));
    }
    auto lock = platform::FileLock::try_lock(std::move(*fd), path);
    if (!lock) return fail(std::string("Дождитесь завершения игровой операции."));
    return std::optional<platform::FileLock>(std::move(*lock));
}

bool is_transaction_id(std::string_view id) {
    return id.size() == 32 &&
           id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<UpdateTransaction, std::string> open_transaction(const fs::path& updates_dir, std::string_view id) {
    // The id is checked before it is joined to a path. Digits and a-f cannot spell a separator or
    // "..", so the result is a direct child of the update folder.
    if (!is_transaction_id(id)) return fail(std::string("Некорректный идентификатор обновления."));
    UpdateTransaction transaction{std::string(id), updates_dir / std::string(id)};
    if (auto plain = check_plain_dir(transaction.dir); !plain) return fail(std::move(plain.error()));
    return transaction;
}

Result<UpdateTransaction, std::string> new_transaction(const InstallLayout& layout) {
    // Two hexadecimal digits for each of 16 bytes give the 32 characters that is_transaction_id
    // requires when the folder is opened again.
    std::uint8_t bytes[16];
    if (!platform::fill_random(bytes)) return fail(system_text(platform::last_system_error()));
    UpdateTransaction transaction{to_hex(bytes), {}};
    transaction.dir = layout.updates_dir / transaction.id;
    // A folder that exists already is an error here: the id must be new.
    std::error_code error;
    if (!fs::create_directory(transaction.dir, error)) {
        // For a folder that already exists, create_directory returns false and leaves the error
        // clear, so file_exists is supplied to keep the message meaningful.
        return fail(system_text(error ? error : std::make_error_code(std::errc::file_exists)));
    }
    return transaction;
}

Result<std::string, std::string> update_source_from(std::string_view base) {
    auto url = Url::parse(base);
    if (!url) return fail(std::move(url.error()));
    const std::string& host = url->host;  // a domain comes out in lower case
    const bool ok = url->scheme == "https" && url->host_kind == UrlHostKind::Domain &&
                    host != "localhost" && !host.ends_with(".localhost") &&
                    url->port_or_default() == 443 && url->username.empty() &&
                    url->password.empty() && !url->query && !url->fragment;
    if (!ok) return fail(std::string(kBadSource));
    if (url->opaque_path) return fail(std::string("Недопустимый каталог релизов."));
    if (!url->path.empty() && url->path.back().empty()) url->path.pop_back();
    url->path.push_back(kUpdateChannel);
    url->path.emplace_back();
    return url->href();
}

bool update_source_configured() {
    return !std::string_view(VELTRA_UPDATE_BASE_URL).empty();
}

// Runs the full address checks, so it can fail even when update_source_configured, which looks
// only for a non-empty setting, returns true.
Result<std::string, std::string> update_source() {
    return update_source_from(std::string(VELTRA_UPDATE_BASE_URL) + "/updates/");
}

}  // namespace veltra::update
