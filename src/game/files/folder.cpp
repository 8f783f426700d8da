/*
 * Settles where the game root lies and vets a folder picked for it. The environment override
 * governs both directions: loading returns it without looking at the saved file, and saving then
 * writes nothing. A relative path is refused from either source, so the root never depends on the
 * current folder. Vetting a folder does not record it; saving is a separate call.
 */
#include "game/files/folder.h"

#include <cstdlib>
#include <system_error>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"
#include "platform/launcher_folders.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "VELTRA_GAME_ROOT";

/// The override, when set to a non-empty value. An empty value counts as unset, so it can
/// never make the launcher work in the current folder.
std::optional<fs::path> root_override() {
    const char* value = std::getenv(kRootVariable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

GameError not_absolute_error() {
    return game_error(GameErrorKind::Invalid, "Папка клиента должна иметь полный путь.");
}

GameResult<fs::path> location_file() {
    auto data = platform::launcher_data_dir();
    if (!data) return fail(game_error(GameErrorKind::Io, "Ошибка файлов: " + data.error().message));
    return *data / "game-location.json";
}

}  // namespace

bool is_full_path(const fs::path& path) { return path.is_absolute() && !holds_nul(path); }

GameResult<fs::path> read_game_location_json(const fs::path& file) {
    return read_json_file<fs::path>(file);
}

GameResult<void> write_game_location_json(const fs::path& file, const fs::path& folder) {
    return write_json_file(file, folder);
}

GameResult<fs::path> load_game_location() {
    if (auto root = root_override()) {
        if (!root->is_absolute()) return fail(not_absolute_error());
        return normal_path_form(*root);
    }
    auto file = location_file();
    if (!file) return fail(std::move(file.error()));
    std::error_code error;
    (void)fs::status(*file, error);
    // A missing file sets `error` as well, which is how an unsaved choice leads to the default
    // folder beside the JSON file. A file that is there but cannot be parsed fails below and is
    // not replaced by the default.
    if (error) return file->parent_path() / "game";
    auto stored = read_game_location_json(*file);
    if (!stored) return fail(std::move(stored.error()));
    if (!stored->is_absolute()) return fail(not_absolute_error());
    return normal_path_form(*stored);
}

GameResult<void> save_game_location(const fs::path& folder) {
    if (root_override()) return {};
    auto file = location_file();
    if (!file) return fail(std::move(file.error()));
    return write_game_location_json(*file, folder);
}

GameResult<void> prepare_chosen_game_folder(const fs::path& folder, const CancelSignal& cancel) {
    if (auto r = ensure_not_cancelled(cancel); !r) return r;
    if (!is_full_path(folder)) {
        return fail(game_error(GameErrorKind::Invalid, "Укажите полный путь папки клиента."));
    }
    // This check and the link check come before the folder is created, so a refusal by either
    // leaves no new folder behind.
    if (auto r = ensure_free_space(folder, kChosenFolderFreeBytes); !r) return r;
    auto entry = ensure_no_link_in_path(folder);
    if (!entry) return fail(std::move(entry.error()));
    // An empty entry passes: the missing folder is made just below.
    if (*entry && !(*entry)->is_directory) {
        return fail(game_error(GameErrorKind::Invalid,
                               "По выбранному пути находится файл, а не папка."));
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(io_error_to_game_error(error));

    auto id = random_id();
    if (!id) return fail(std::move(id.error()));
    // The random id keeps the probe's name apart from files already in the folder and from another
    // check running there.
    auto probe = join_managed_path(folder, write_test_file_name(*id));
    if (!probe) return fail(std::move(probe.error()));
    auto file = platform::create_exclusive(*probe);
    if (!file) return fail(write_access_error(folder, file.error()));
    file->reset();
    if (auto removed = platform::remove_file(*probe); !removed) {
        return fail(io_error_to_game_error(removed.error()));
    }
    // A cancel that came during the steps above still decides the result, though a folder made by
    // then stays.
    return ensure_not_cancelled(cancel);
}

}  // namespace veltra::game
