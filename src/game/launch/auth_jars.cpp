/*
 * Checks the launch archives against what is on disk and fills in those that are absent.
 * ensure_auth_jars first scans the mods folder for a competing jar, then passes the mod and the
 * bootstrap in turn to ensure_archive, which acts on the three-way answer of matches_archive. The
 * first failure ends the run, so a mod already written stays in place when the bootstrap is
 * refused.
 */
#include "game/launch/auth_jars.h"

#include <fcntl.h>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

// Whether the file at `path` below the root is exactly `expected`; nothing when it does not
// exist. Read as a plain file: a link at its name, a FIFO or anything but a regular file
// differs, and never more than one byte beyond the archive's size is read.
GameResult<std::optional<bool>> matches_archive(const RootAnchor& root, const fs::path& path,
                                                std::string_view expected) {
    auto found = root.find(path);
    if (!found) {
        // Only the link refusal is passed on; any other lookup failure counts as absent, so
        // ensure_archive goes on to attempt the write.
        if (found.error() == link_in_managed_folder_error()) return fail(found.error());
        return std::optional<bool>();
    }
    if (!*found) return std::optional<bool>();
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is
    // then read from the open descriptor, so the file checked is the file compared.
    auto file = platform::open_no_follow_at((*found)->folder.get(), (*found)->name, O_RDONLY | O_NONBLOCK);
    if (!file) {
        if (platform::is_link_refused(file.error())) return std::optional<bool>(false);
        // The file can vanish between the lookup and the open; that is treated as absent too.
        if (platform::is_not_found(file.error())) return std::optional<bool>();
        return fail(io_error_to_game_error(file.error()));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!status->is_regular_file) return std::optional<bool>(false);
    auto bytes = read_capped(file->get(), expected.size());
    if (!bytes) return fail(io_error_to_game_error(bytes.error()));
    // An empty inner result means the file is longer than the archive, so it differs even if it
    // starts with the same bytes.
    return std::optional<bool>(*bytes && **bytes == expected);
}

// Absent leads to a write, different to an error that starts with `refusal`, and equal to success
// without touching the file.
GameResult<void> ensure_archive(const RootAnchor& root, const fs::path& path, std::string_view bytes,
                                std::string_view refusal) {
    auto same = matches_archive(root, path, bytes);
    if (!same) return fail(same.error());
    if (!*same) return write_file_atomic(root, path, bytes);
    if (!**same) return fail(configuration_error(std::string(refusal) + path_to_utf8(path) + ". Файл сохранён без изменений."));
    return {};
}

}  // namespace

GameResult<fs::path> ensure_auth_jars(const RootAnchor& root, const AuthArchives& archives) {
    // Checked before any folder is made: an empty archive would otherwise be written out as an
    // empty jar.
    if (archives.auth_mod.empty() || archives.bootstrap.empty()) {
        return fail(configuration_error("В этой сборке лаунчера нет архивов Veltra Auth."));
    }
    const fs::path mods = game_dir(root.path()) / "mods";
    auto folder = root.open_folder(mods, true);
    if (!folder) return fail(folder.error());
    auto entries = platform::list_folder(folder->get());
    if (!entries) return fail(io_error_to_game_error(entries.error()));
    for (const platform::FolderEntry& entry : *entries) {
        // The launcher's own name is left to the byte comparison below. The scan comes before both
        // writes, so a jar such as veltra-auth-old.jar stops the launch with no archive written.
        if (entry.name == kAuthModFileName) continue;
        const std::string name = path_to_utf8(fs::path(entry.name));
        if (name.starts_with("veltra-auth-") && name.ends_with(".jar")) {
            return fail(configuration_error("Обнаружен другой Veltra Auth Mod: " + path_to_utf8(mods / entry.name) +
                                            ". Сохраните его резервную копию и обновите мод вручную."));
        }
    }
    if (auto placed = ensure_archive(root, mods / kAuthModFileName, archives.auth_mod,
                                     "Veltra Auth Mod отличается от версии лаунчера: ");
        !placed) {
        return fail(placed.error());
    }
    const fs::path bootstrap = root.path() / "runtime" / "veltra-auth" / kBootstrapFileName;
    if (auto placed = ensure_archive(root, bootstrap, archives.bootstrap, "Защищённый загрузчик изменён: "); !placed) {
        return fail(placed.error());
    }
    return bootstrap;
}

}  // namespace veltra::game
