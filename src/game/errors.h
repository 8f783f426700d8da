#pragma once
// The shared constructors of game-side errors, with their fixed texts and kinds.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "game/error.h"
#include "support/cancel.h"

namespace veltra {
struct JsonError;
}

namespace veltra::game {

/// `Invalid` with the caller's text: a document, archive, reply or path that breaks a rule.
[[nodiscard]] inline GameError invalid(std::string message) {
    return game_error(GameErrorKind::Invalid, std::move(message));
}

/// `GameConfiguration` with the caller's text: a game file the launcher must not change.
[[nodiscard]] inline GameError configuration_error(std::string message) {
    return game_error(GameErrorKind::GameConfiguration, std::move(message));
}

/// The calling thread's last system error (errno), for `io_error_to_game_error`.
[[nodiscard]] inline std::error_code last_error() { return {errno, std::generic_category()}; }

/// `Cancelled`: "Операция отменена. Загруженные части сохранены."
[[nodiscard]] GameError cancelled_error();

/// The check at the start of a step: `cancelled_error()` when the signal is set, otherwise
/// success. Does not wait and does not change the signal.
[[nodiscard]] GameResult<void> ensure_not_cancelled(const CancelSignal& cancel);

/// `Invalid`: "Некорректные метаданные: " + the JSON reader's description.
[[nodiscard]] GameError invalid_metadata_error(std::string_view description);
[[nodiscard]] GameError invalid_metadata_error(const JsonError& error);

/// A download server's non-success answer: `Network` (retried) for 5xx, 408 and 429,
/// `Invalid` for every other code. "Сервер загрузки вернул HTTP <code>."
[[nodiscard]] GameError http_status_error(std::uint16_t status);

/// The status code an error of `http_status_error` carries; nothing for any other error.
[[nodiscard]] std::optional<std::uint16_t> http_status_of(const GameError& error);

/// `Network`: "Не удалось получить файл по сети: " + the HTTP client's description of a
/// transport failure (no connection, time limit, TLS, refused redirect, broken body).
[[nodiscard]] GameError network_error(std::string_view detail);

/// The one rule for file-system failures: "Ошибка файлов: " + the error's text and system
/// number; kind `NoSpace` for a disk-full system error (ENOSPC, EDQUOT), `CrossDevice` for a
/// rename between file systems (EXDEV), `Io` otherwise.
[[nodiscard]] GameError io_error_to_game_error(const std::error_code& error);

/// The system error `code` (an errno value) as `io_error_to_game_error` words it.
[[nodiscard]] inline GameError os_error(int code) {
    return io_error_to_game_error(std::error_code(code, std::system_category()));
}

/// `Invalid`: "Нет доступа на запись в «<folder>»: <error>", for a folder the player chose.
[[nodiscard]] GameError write_access_error(const std::filesystem::path& folder,
                                           const std::error_code& error);

/// `Invalid`: "Слишком большой файл метаданных.", for a document above its size cap.
[[nodiscard]] GameError oversized_metadata_error();

/// The most code points of an error text a record keeps.
inline constexpr std::size_t kMaxStoredErrorCodePoints = 400;

/// An error text as a record stores it: at most kMaxStoredErrorCodePoints code points, cut
/// on a code-point boundary and marked with "…" when cut. A message may quote outside
/// input at any length; the record must stay small enough to be read back.
[[nodiscard]] std::string stored_error_text(std::string_view message);

/// The text of an I/O error as the messages above show it: the system's wording and, for
/// an operating-system error, its number ("No space left on device (os error 28)").
[[nodiscard]] std::string describe_io_error(const std::error_code& error);

}  // namespace veltra::game
