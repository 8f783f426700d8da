#include "game/launch/auth_jars.h"

#include <fcntl.h>

#include <system_error>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

// Whether the file at `path` is exactly `expected`; nothing when it does not exist. Read as
// a plain file: a link, a FIFO or anything but a regular file differs, and never more than
// one byte beyond the archive's size is read.
GameResult<std::optional<bool>> matches_archive(const fs::path& path, std::string_view expected) {
    auto entry = platform::entry_status_no_follow(path);
    if (!entry || !*entry) return std::optional<bool>();
    auto file = platform::open_no_follow(path, O_RDONLY | O_NONBLOCK);
    if (!file) {
        if (platform::is_link_refused(file.error())) return std::optional<bool>(false);
        if (platform::is_not_found(file.error())) return std::optional<bool>();
        return fail(io_error_to_game_error(file.error()));
    }
    auto status = platform::open_file_status(file->get());
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!status->is_regular_file) return std::optional<bool>(false);
    auto bytes = read_capped(file->get(), expected.size());
    if (!bytes) return fail(io_error_to_game_error(bytes.error()));
    return std::optional<bool>(*bytes && **bytes == expected);
}

GameResult<void> ensure_archive(const fs::path& path, std::string_view bytes, std::string_view refusal) {
    auto same = matches_archive(path, bytes);
    if (!same) return fail(same.error());
    if (!*same) return write_file_atomic(path, bytes);
    if (!**same) return fail(configuration_error(std::string(refusal) + path_to_utf8(path) + ". Файл сохранён без изменений."));
    return {};
}

}  // namespace

GameResult<fs::path> ensure_auth_jars(const fs::path& root, const AuthArchives& archives) {
    if (archives.auth_mod.empty() || archives.bootstrap.empty()) {
        return fail(configuration_error("В этой сборке лаунчера нет архивов Veltra Auth."));
    }
    const fs::path mods = game_dir(root) / "mods";
    std::error_code error;
    fs::create_directories(mods, error);
    if (error) return fail(io_error_to_game_error(error));
    const fs::path auth_mod = mods / kAuthModFileName;
    fs::directory_iterator it(mods, error);
    if (error) return fail(io_error_to_game_error(error));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& entry = it->path();
        if (entry == auth_mod) continue;
        const std::string name = path_to_utf8(entry.filename());
        if (name.starts_with("veltra-auth-") && name.ends_with(".jar")) {
            return fail(configuration_error("Обнаружен другой Veltra Auth Mod: " + path_to_utf8(entry) +
                                            ". Сохраните его резервную копию и обновите мод вручную."));
        }
    }
    if (error) return fail(io_error_to_game_error(error));
    if (auto placed = ensure_archive(auth_mod, archives.auth_mod, "Veltra Auth Mod отличается от версии лаунчера: ");
        !placed) {
        return fail(placed.error());
    }
    const fs::path bootstrap = root / "runtime" / "veltra-auth" / kBootstrapFileName;
    if (auto placed = ensure_archive(bootstrap, archives.bootstrap, "Защищённый загрузчик изменён: "); !placed) {
        return fail(placed.error());
    }
    return bootstrap;
}

GameResult<fs::path> ensure_auth_jars(const fs::path& root) { return ensure_auth_jars(root, built_in_auth_archives()); }

}  // namespace veltra::game
