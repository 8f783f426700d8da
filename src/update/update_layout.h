#pragma once
// Where the running install and its update folder are, the checks every path of the
// self-update passes before use, the cross-process locks and the update transactions.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "support/result.h"

namespace veltra::update {

inline constexpr const char* kLauncherExeName = "veltra-launcher";
inline constexpr const char* kUpdatesDirName = ".veltra-launcher-updates";

/// The running install; all three paths start from the launcher folder's canonical path.
struct InstallLayout {
    std::filesystem::path exe;          // <launcher folder>/veltra-launcher
    std::filesystem::path updates_dir;  // <launcher folder>/.veltra-launcher-updates
    std::filesystem::path channel_dir;  // <update folder>/beta
};

/// One update transaction: its 32-digit id and its folder in the update folder.
struct UpdateTransaction {
    std::string id;
    std::filesystem::path dir;
};

/// The path itself (never a link's target) is a regular file; else "Недопустимый файл в
/// каталоге обновления." (a missing path is the system's error).
[[nodiscard]] Result<void, std::string> check_plain_file(const std::filesystem::path& path);
/// The path itself is a folder, not a link; else "Каталог обновления должен быть обычной
/// папкой приложения." (a missing folder is the system's "not found" error).
[[nodiscard]] Result<void, std::string> check_plain_dir(const std::filesystem::path& path);
/// Nothing there, or a plain file.
[[nodiscard]] Result<void, std::string> check_absent_or_plain_file(const std::filesystem::path& path);
/// Creates the folder (one level; an existing one is fine), then `check_plain_dir`.
[[nodiscard]] Result<void, std::string> ensure_update_dir(const std::filesystem::path& path);
/// A missing path is success; else it must be a plain file, which is deleted.
[[nodiscard]] Result<void, std::string> remove_plain_file(const std::filesystem::path& path);

/// The install of the running executable: it must be a plain file named "veltra-launcher"
/// ("Недопустимое имя установленного лаунчера.").
[[nodiscard]] Result<InstallLayout, std::string> install_layout();
/// The layout of a launcher folder: the executable must be a plain file; the update and
/// channel folders are created when missing.
[[nodiscard]] Result<InstallLayout, std::string> layout_from_dir(const std::filesystem::path& launcher_dir);

/// operation.lock, held while the returned lock lives; a busy lock fails with the system's text
/// of the attempt, as any other failure to open it does.
[[nodiscard]] Result<platform::FileLock, std::string> open_operation_lock(const InstallLayout& layout);
/// setup.lock, held the same way while an installer update runs.
[[nodiscard]] Result<platform::FileLock, std::string> open_setup_lock(const InstallLayout& layout);

/// `tuf` in the channel folder, created when missing, holding plain files only.
[[nodiscard]] Result<std::filesystem::path, std::string> prepare_tuf_dir(const InstallLayout& layout);

/// launcher.lock of the game files in `game_root`: nothing when the file does not exist,
/// the held lock, or "Дождитесь завершения игровой операции." while a game operation holds it.
[[nodiscard]] Result<std::optional<platform::FileLock>, std::string> try_lock_game_files(
    const std::filesystem::path& game_root);

/// True for 32 characters of 0-9 and a-f.
[[nodiscard]] bool is_transaction_id(std::string_view id);
/// An existing transaction folder ("Некорректный идентификатор обновления." for a bad id).
[[nodiscard]] Result<UpdateTransaction, std::string> open_transaction(const std::filesystem::path& updates_dir,
                                                                      std::string_view id);
/// A new transaction folder named by 16 random bytes.
[[nodiscard]] Result<UpdateTransaction, std::string> new_transaction(const InstallLayout& layout);

/// The repository address: `base` read by the URL standard (a text it refuses: the parser's
/// error), https only, a domain name that is not local, port 443, no user, password, query
/// or fragment (else "Недопустимый источник обновления приложения."), with the channel
/// folder appended: "https://host/updates/beta/".
[[nodiscard]] Result<std::string, std::string> update_source_from(std::string_view base);
/// `update_source_from` of the build's own address (<update base URL>/updates/).
[[nodiscard]] Result<std::string, std::string> update_source();
/// Whether the build has an update base address at all (an empty setting: none).
[[nodiscard]] bool update_source_configured();

}  // namespace veltra::update
