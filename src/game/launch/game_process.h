#pragma once
// The launcher's hold on the game's process: the running-game marker launcher-game.json,
// finding a game started earlier (also by an earlier launcher run), and the results and
// messages of the ways a watched game ends.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/cancel.h"
#include "support/json_record.h"

namespace veltra::game {

/// launcher-game.json: the game's process id and its start time as the system reports it
/// (/proc/PID/stat, clock ticks since boot).
struct Marker {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;

    friend bool operator==(const Marker&, const Marker&) = default;
};

[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Marker& out);
void encode_json(JsonWriter& out, const Marker& value);

/// The marker file of a client root.
inline constexpr const char* kGameMarkerName = "launcher-game.json";

/// A game that still runs: a handle of its process from `platform::open_process` (owned; its
/// end is asked with `platform::process_ended`) and its id.
struct RunningGame {
    platform::UniqueFd process;
    std::uint32_t pid = 0;
};

/// The process's start time; "Ошибка файлов: …" when it cannot be read.
[[nodiscard]] GameResult<std::uint64_t> process_creation_time(pid_t pid);

/// Writes the marker of the running process `pid` to `marker_path` below the game root held
/// open, never through a link.
[[nodiscard]] GameResult<void> save_running_game(const RootAnchor& root, const std::filesystem::path& marker_path,
                                                 pid_t pid);

/// The started game: a child in a process group of its own that outlives the launcher
/// (no parent-death signal; releasing it never ends the game).
class GameProcess {
public:
    explicit GameProcess(platform::ChildProcess child) : child_(std::move(child)) {}

    /// The process id; nothing once its end was collected.
    [[nodiscard]] std::optional<std::uint32_t> pid() const;
    /// Readable once the game has ended, for poll().
    [[nodiscard]] int exit_fd() const { return child_.exit_fd(); }
    /// The exit code when the game has ended within `timeout` (a signal N shows as 128 + N).
    [[nodiscard]] GameResult<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds timeout);
    /// SIGKILL to the game's process group, then waits for its end.
    void terminate();

private:
    platform::ChildProcess child_;
};

/// The log descriptor and the one of the held launcher.lock the game gets as its standard
/// streams, with the game link's socket path.
struct GameStreams {
    int lock_fd = -1;            ///< borrowed; the game gets its own duplicate (stdin)
    platform::UniqueFd log;      ///< consumed; stdout and stderr
};

/// Starts the game: `command` (from `jvm_child_environment`) with `arguments`, in
/// `working_directory`, with `VELTRA_GAME_AUTH_PIPE` = `pipe_name`, `LC_ALL=C.UTF-8` when the
/// environment names no UTF-8 locale, standard input a duplicate of the lock descriptor
/// (so the game keeps launcher.lock locked while it runs) and both output streams the log.
/// "Ошибка файлов: …" when the lock's or the log's own duplicate cannot be made (before
/// `cancel` is read); then `Cancelled` "Операция отменена. Загруженные части сохранены." when
/// `cancel` is set (no process then); "Ошибка файлов: …" when the process cannot be started.
[[nodiscard]] GameResult<GameProcess> spawn_game_process(platform::ChildCommand command,
                                                         std::vector<std::string> arguments,
                                                         const std::filesystem::path& working_directory,
                                                         GameStreams streams, const std::string& pipe_name,
                                                         const CancelSignal& cancel);

/// The environment entries of `environment` with `name` set to `value` (an entry of that name
/// is replaced).
void set_environment_entry(std::vector<std::string>& environment, std::string_view name, std::string_view value);

/// Whether the locale the entries select (LC_ALL, else LC_CTYPE, else LANG) uses UTF-8.
[[nodiscard]] bool has_utf8_locale(const std::vector<std::string>& environment);

/// The game the marker names when that very process (same id, same start time) still runs;
/// nothing for no marker, a folder, a file over 256 bytes or not a regular file, an
/// unreadable marker, or a process that ended or is another one. The marker is read from the
/// game root held open: a link at its name or on the way is refused.
[[nodiscard]] GameResult<std::optional<RunningGame>> check_running_game(const RootAnchor& root);

/// How a watched game ended well.
enum class GameEnding {
    Detached,            ///< the launcher shuts down and leaves the game running
    ExitedSuccessfully,  ///< the game ended with code 0 after its window was shown
};

/// The result of a stop during the window wait or the watch: shutdown (2) detaches, the
/// player's stop is `Cancelled` "Запуск Minecraft отменён.".
[[nodiscard]] GameResult<GameEnding> game_stop_result(const CancelSignal& cancel);

/// The result of a game that ended with `code` (a signal N shows as 128 + N).
[[nodiscard]] GameResult<GameEnding> game_exit_result(std::int32_t code, bool window_shown,
                                                      const std::filesystem::path& log);

/// A start failure in its launch context: `Cancelled` unchanged, anything else `Process`
/// "Не удалось запустить Minecraft через «java»: … . Журнал: log".
[[nodiscard]] GameError launch_failure_error(GameError failure, const std::filesystem::path& java,
                                             const std::filesystem::path& log);

/// The id of a started game, or `Process` "Нет PID Minecraft." once its end was collected.
[[nodiscard]] GameResult<std::uint32_t> require_game_pid(bool has_pid, std::uint32_t pid);

}  // namespace veltra::game
