/*
 * Starts the game process, remembers it in a marker file and turns its end into results and
 * messages. `spawn_game_process` completes the child's environment and streams and hands back a
 * `GameProcess`; `save_running_game` then stores the process id with its start time, and
 * `check_running_game` later uses that pair to tell whether the same process still runs. Exit
 * codes from `GameProcess::wait_for` feed `game_exit_result`, while a stop goes through
 * `game_stop_result`. No state is kept here between calls except the marker on disk.
 */
#include "game/launch/game_process.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "game/errors.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"
#include "platform/process_info.h"
#include "support/json.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxMarkerBytes = 256;

GameError process_error(std::string message) { return game_error(GameErrorKind::Process, std::move(message)); }

// The marker's content; nothing for anything that is not a small regular file.
std::optional<Marker> read_marker(const RootAnchor& root, const fs::path& path) {
    auto file = root.open_for_reading(path);
    if (!file) return std::nullopt;
    // Asked of the open descriptor rather than the path, so the file checked here is the very file
    // read below, even when the name is replaced meanwhile.
    auto status = platform::open_file_status(file->get());
    if (!status || !status->is_regular_file || status->size > kMaxMarkerBytes) return std::nullopt;
    auto text = read_capped(file->get(), kMaxMarkerBytes);
    if (!text || !*text) return std::nullopt;
    auto document = parse_json_strict(**text);
    if (!document) return std::nullopt;
    auto marker = from_json_value<Marker>(*document);
    if (!marker) return std::nullopt;
    return *marker;
}

}  // namespace

Result<void, JsonError> decode_json(const nlohmann::json& value, Marker& out) {
    RecordReader reader(value, "struct Marker");
    reader.required("pid", out.pid);
    reader.required("started", out.started);
    return reader.finish();
}

void encode_json(JsonWriter& out, const Marker& value) {
    out.begin_object();
    out.key("pid");
    out.unsigned_integer(value.pid);
    out.key("started");
    out.unsigned_integer(value.started);
    out.end_object();
}

GameResult<std::uint64_t> process_creation_time(pid_t pid) {
    auto started = platform::process_start_time(pid);
    if (!started) return fail(io_error_to_game_error(started.error()));
    return *started;
}

GameResult<void> save_running_game(const RootAnchor& root, const fs::path& marker_path, pid_t pid) {
    auto started = process_creation_time(pid);
    if (!started) return fail(started.error());
    return write_json_file(root, marker_path, Marker{static_cast<std::uint32_t>(pid), *started});
}

GameResult<std::optional<RunningGame>> check_running_game(const RootAnchor& root) {
    const fs::path path = root.path() / kGameMarkerName;
    auto entry = root.status(path);
    if (!entry) return fail(entry.error());
    // A link is an error, while the other unusable entries on the next line simply mean that no
    // game is known.
    if (*entry && (*entry)->is_link) return fail(link_in_managed_folder_error());
    if (!*entry || (*entry)->is_directory || (*entry)->size > kMaxMarkerBytes) return std::optional<RunningGame>();
    const auto marker = read_marker(root, path);
    // `pid_t` is signed, so an id above 0x7FFFFFFF (2147483647) would turn negative in the cast
    // below; such a marker counts as no game, as does id 0.
    if (!marker || marker->pid == 0 || marker->pid > 0x7FFFFFFF) return std::optional<RunningGame>();
    const auto pid = static_cast<pid_t>(marker->pid);
    auto process = platform::open_process(pid);
    if (!process) return std::optional<RunningGame>();
    // Read after the handle exists: a process that ended meanwhile shows as ended below, and
    // an id reused meanwhile shows another start time.
    auto started = platform::process_start_time(pid);
    // Gone between the two calls means no running game; another read error is reported, since the
    // game may still be running.
    if (!started) {
        if (platform::is_not_found(started.error())) return std::optional<RunningGame>();
        return fail(io_error_to_game_error(started.error()));
    }
    // With a marker of id 4321 and start 900000, a process 4321 that started at 950000 is another
    // program under a reused id and yields nothing.
    if (*started != marker->started || platform::process_ended(process->get())) return std::optional<RunningGame>();
    return std::optional<RunningGame>(RunningGame{std::move(*process), marker->pid});
}

std::optional<std::uint32_t> GameProcess::pid() const {
    if (!child_.has_handle()) return std::nullopt;
    return static_cast<std::uint32_t>(child_.pid());
}

GameResult<std::optional<std::int32_t>> GameProcess::wait_for(std::chrono::milliseconds timeout) {
    auto status = child_.wait_for(timeout);
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!*status) return std::optional<std::int32_t>();
    const auto& ended = **status;
    // An exit with code 1 gives 1; an end by signal 9 gives 128 + 9 = 137.
    return std::optional<std::int32_t>(ended.signalled ? 128 + ended.code : ended.code);
}

void GameProcess::terminate() {
    child_.kill();
    (void)child_.wait();
}

void set_environment_entry(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
    // The size test keeps the index in range, and the '=' test protects longer names: setting
    // LC_ALL leaves LC_ALL_X=1 alone. Repeated entries of the name all go, so one remains after
    // the push.
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    environment.push_back(std::string(name) + "=" + std::string(value));
}

bool has_utf8_locale(const std::vector<std::string>& environment) {
    const auto value_of = [&](std::string_view name) -> std::string {
        for (const auto& entry : environment) {
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
                return entry.substr(name.size() + 1);
            }
        }
        return {};
    };
    std::string locale = value_of("LC_ALL");
    // An empty value counts as unset and falls through: LC_ALL= with LANG=ru_RU.UTF-8 selects the
    // latter, which becomes ru_ru.utf8 below and matches; LANG=C does not.
    if (locale.empty()) locale = value_of("LC_CTYPE");
    if (locale.empty()) locale = value_of("LANG");
    std::string lower;
    for (const char c : locale) {
        if (c != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find(".utf8") != std::string::npos;
}

GameResult<GameProcess> spawn_game_process(platform::ChildCommand command, std::vector<std::string> arguments,
                                           const fs::path& working_directory, GameStreams streams,
                                           const std::string& pipe_name, const CancelSignal& cancel) {
    // The game's own handles of launcher.lock and of the log come first: a failure to make
    // them wins over a stop, which is read only before the process is created.
    auto lock = platform::duplicate_descriptor(streams.lock_fd);
    if (!lock) return fail(io_error_to_game_error(lock.error()));
    auto log_copy = platform::duplicate_descriptor(streams.log.get());
    if (!log_copy) return fail(io_error_to_game_error(log_copy.error()));
    set_environment_entry(command.environment, "VELTRA_GAME_AUTH_PIPE", pipe_name);
    // A class path with letters outside ASCII fails in Java under the C locale.
    if (!has_utf8_locale(command.environment)) set_environment_entry(command.environment, "LC_ALL", "C.UTF-8");
    for (auto& argument : arguments) command.arguments.push_back(std::move(argument));
    command.working_directory = working_directory;
    command.stdin_mode = platform::ChildStream::Descriptor;
    // Plain descriptor numbers: `lock`, `log_copy` and `streams` own them and stay alive until the
    // child has been started; the launcher's copies close when this function returns.
    command.stdin_descriptor = lock->get();
    command.stdout_mode = platform::ChildStream::Descriptor;
    command.stdout_descriptor = streams.log.get();
    command.stderr_mode = platform::ChildStream::Descriptor;
    command.stderr_descriptor = log_copy->get();
    command.die_with_launcher = false;
    command.kill_on_release = false;
    command.job_host = false;
    // The last point at which a stop leaves no process behind; later stops are the caller's to
    // handle on the running game.
    if (cancel.is_cancelled()) return fail(cancelled_error());
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(io_error_to_game_error(child.error()));
    return GameProcess(std::move(*child));
}

GameResult<GameEnding> game_stop_result(const CancelSignal& cancel) {
    // `Detached` is a success, so `launch_game` leaves the game and its marker alone; the error
    // below makes it end the game.
    if (cancel.state() == CancelState::ShuttingDown) return GameEnding::Detached;
    return fail(game_error(GameErrorKind::Cancelled, "Запуск Minecraft отменён."));
}

GameResult<GameEnding> game_exit_result(std::int32_t code, bool window_shown, const fs::path& log) {
    // Code 0 before the window was shown is still a failure: the message then reports code 0 and
    // the log.
    if (window_shown && code == 0) return GameEnding::ExitedSuccessfully;
    std::string message = window_shown ? "Minecraft завершился с ошибкой" : "Minecraft завершился до открытия окна";
    message += ". Код: " + std::to_string(code) + ". Журнал: " + path_to_utf8(log);
    return fail(process_error(std::move(message)));
}

GameError launch_failure_error(GameError failure, const fs::path& java, const fs::path& log) {
    if (failure.kind == GameErrorKind::Cancelled) return failure;
    return process_error("Не удалось запустить Minecraft через «" + path_to_utf8(java) + "»: " + failure.message +
                         ". Журнал: " + path_to_utf8(log));
}

GameResult<std::uint32_t> require_game_pid(bool has_pid, std::uint32_t pid) {
    if (!has_pid) return fail(process_error("Нет PID Minecraft."));
    return pid;
}

}  // namespace veltra::game
