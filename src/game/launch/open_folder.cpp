#include "game/launch/open_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "game/errors.h"

namespace veltra::game {

namespace {

GameError folder_error(const std::filesystem::path& path, std::string_view reason) {
    std::string message = "Не удалось открыть папку «";
    message += path.string();
    message += "»: ";
    message += reason;
    return game_error(GameErrorKind::Io, std::move(message));
}

}  // namespace

GameResult<std::filesystem::path> check_folder_path(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(folder_error(path, describe_io_error(std::error_code(errno, std::system_category()))));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(folder_error(path, "по этому пути находится файл, а не папка"));
    }
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) {
        return fail(folder_error(path, describe_io_error(error)));
    }
    return canonical;
}

}  // namespace veltra::game
