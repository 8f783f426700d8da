/*
 * Shows a folder in the desktop's file manager by running xdg-open on it and waiting for that
 * program to end. `open_folder` first turns the path into a checked canonical one, then looks for
 * the opener, starts it and sleeps until it exits or the caller cancels. Each failing step becomes
 * a `GameError` whose text names the folder, except for a path holding a NUL and for a cancel.
 */
#include "game/launch/open_folder.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "game/errors.h"
#include "platform/process.h"
#include "platform/wake_event.h"
#include "support/utf8.h"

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
    // `stat` follows links, so a link to a folder is accepted and `canonical` below resolves it.
    if (::stat(path.c_str(), &info) != 0) {
        return fail(folder_error(path, describe_io_error(std::error_code(errno, std::system_category()))));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(folder_error(path, "по этому пути находится файл, а не папка"));
    }
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    // The folder can vanish or become unreachable after the `stat` above, so this step reports its
    // own error.
    if (error) {
        return fail(folder_error(path, describe_io_error(error)));
    }
    return canonical;
}

namespace {

// The desktop's folder opener on the search path; nothing when there is none.
std::optional<std::filesystem::path> find_opener() {
    const char* search = std::getenv("PATH");
    // The fallback serves only an unset PATH; one set to nothing skips the loop and finds no
    // opener.
    std::string_view rest = search ? search : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // Empty and relative entries depend on the current folder, so they are passed over: of
        // "/a::bin" only "/a" is tried.
        if (folder.empty() || folder.front() != '/') continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / "xdg-open";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

GameError not_opened(const std::filesystem::path& canonical, std::string_view reason) {
    return game_error(GameErrorKind::Io, "Файловый менеджер не открыл папку «" +
                                             path_to_utf8(canonical) + "»: " + std::string(reason));
}

}  // namespace

GameResult<OpenedFolder> open_folder(const std::filesystem::path& path, const CancelSignal& cancel) {
    // Refused before any system call: each would read the path only up to the NUL, and open
    // another folder. A canonical path the system gives back never holds one.
    if (holds_nul(path)) {
        return fail(game_error(GameErrorKind::Invalid, "Путь папки содержит недопустимый символ."));
    }
    auto canonical = check_folder_path(path);
    if (!canonical) return fail(canonical.error());
    const auto opener = find_opener();
    if (!opener) return fail(not_opened(*canonical, "не найдена программа xdg-open"));
    platform::ChildCommand command;
    command.program = *opener;
    // The canonical path is absolute, so a folder named like "-x" still starts with a slash and
    // cannot be read as an option.
    command.arguments = {canonical->string()};
    command.environment = platform::current_environment();
    command.stdin_mode = platform::ChildStream::Null;
    command.stdout_mode = platform::ChildStream::Null;
    command.stderr_mode = platform::ChildStream::Null;
    command.kill_on_release = false;  // what the desktop starts is not ours to end
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(not_opened(*canonical, describe_io_error(child.error())));
    // The wait sleeps until xdg-open answers or the stop wakes it.
    auto woken = platform::WakeEvent::create();
    if (!woken) return fail(not_opened(*canonical, describe_io_error(woken.error())));
    // The callback refers to the event inside `woken`. Locals are destroyed in reverse order, so
    // `stop_waker` goes before the event it points to.
    const auto stop_waker = cancel.add_waker([&event = *woken] { event.signal(); });
    std::optional<platform::ExitStatus> status;
    while (!status) {
        // A zero wait only asks whether the child has ended. Asking before the cancel check means
        // an exit already seen wins over a cancel that comes at the same moment.
        auto ended = child->wait_for(std::chrono::milliseconds(0));
        if (!ended) return fail(not_opened(*canonical, describe_io_error(ended.error())));
        status = *ended;
        if (status) break;
        // Checked after the waker is added and before each sleep, so a cancel made before that
        // point is noticed here. The started program is left running.
        if (cancel.is_cancelled()) return fail(cancelled_error());
        // There is no time limit: either descriptor ends the sleep, and the loop then looks again
        // to learn which it was.
        platform::wait_readable({child->exit_fd(), woken->fd()}, std::nullopt);
    }
    if (!status->success()) {
        // Follows the shell's convention for a program ended by a signal: signal 9 is reported as
        // 137.
        const int code = status->signalled ? 128 + status->code : status->code;
        return fail(not_opened(*canonical, "xdg-open завершился с кодом " + std::to_string(code)));
    }
    return OpenedFolder{*canonical, 0};
}

}  // namespace veltra::game
