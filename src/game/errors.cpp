/*
 * Builds the game-side errors, pairing each message with the kind that callers act on;
 * fetch_metadata_bytes, for one, repeats a request only for Network. An HTTP status travels inside
 * the message text, since GameError has no field for it, and is parsed back out when needed.
 * File-system failures share one wording helper, while the kind is chosen by each constructor.
 */
#include "game/errors.h"

#include <charconv>

#include "platform/fs_ops.h"
#include "support/json.h"
#include "support/utf8.h"

namespace veltra::game {

GameError cancelled_error() {
    return game_error(GameErrorKind::Cancelled, "Операция отменена. Загруженные части сохранены.");
}

GameResult<void> ensure_not_cancelled(const CancelSignal& cancel) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    return {};
}

GameError invalid_metadata_error(std::string_view description) {
    std::string message = "Некорректные метаданные: ";
    message += to_valid_utf8(description);
    return game_error(GameErrorKind::Invalid, std::move(message));
}

GameError invalid_metadata_error(const JsonError& error) {
    return invalid_metadata_error(error.description);
}

namespace {
// Written by http_status_error and matched by http_status_of, so both must keep using this one
// constant.
constexpr std::string_view kHttpStatusPrefix = "Сервер загрузки вернул HTTP ";
}  // namespace

GameError http_status_error(std::uint16_t status) {
    const bool retried = (status >= 500 && status <= 599) || status == 408 || status == 429;
    return game_error(retried ? GameErrorKind::Network : GameErrorKind::Invalid,
                      std::string(kHttpStatusPrefix) + std::to_string(status) + ".");
}

std::optional<std::uint16_t> http_status_of(const GameError& error) {
    std::string_view text = error.message;
    if (!text.starts_with(kHttpStatusPrefix) || !text.ends_with('.')) return std::nullopt;
    // Leaves just the digits: "404" from a message ending in "HTTP 404.". The length cannot wrap,
    // because the prefix ends in a space and a text that also ends in '.' is at least one byte
    // longer.
    text = text.substr(kHttpStatusPrefix.size(), text.size() - kHttpStatusPrefix.size() - 1);
    std::uint16_t status = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), status);
    // The number must fill the whole remainder and fit 16 bits; no digits, "404x" or 70000 give
    // nothing.
    if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return status;
}

GameError network_error(std::string_view detail) {
    return game_error(GameErrorKind::Network,
                      "Не удалось получить файл по сети: " + std::string(detail));
}

std::string describe_io_error(const std::error_code& error) {
    std::string text = to_valid_utf8(error.message());
    // Only these two categories hold operating-system numbers; a value from another category would
    // mislead if labelled as one.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        text += " (os error " + std::to_string(error.value()) + ")";
    }
    return text;
}

GameError oversized_metadata_error() {
    return game_error(GameErrorKind::Invalid, "Слишком большой файл метаданных.");
}

std::string stored_error_text(std::string_view message) {
    const std::string_view kept = first_code_points(message, kMaxStoredErrorCodePoints);
    // kept is a leading part of message, so equal byte lengths mean nothing was cut and no mark is
    // needed.
    if (kept.size() == message.size()) return std::string(message);
    return std::string(kept) + "…";
}

GameError io_error_to_game_error(const std::error_code& error) {
    GameErrorKind kind = GameErrorKind::Io;
    if (platform::is_disk_full(error)) {
        kind = GameErrorKind::NoSpace;
    } else if (error == std::errc::cross_device_link) {
        kind = GameErrorKind::CrossDevice;
    }
    return game_error(kind, "Ошибка файлов: " + describe_io_error(error));
}

// Keeps the kind Invalid whatever the cause, even a full disk, because it takes only the wording
// from describe_io_error and bypasses io_error_to_game_error.
GameError write_access_error(const std::filesystem::path& folder, const std::error_code& error) {
    return game_error(GameErrorKind::Invalid, "Нет доступа на запись в «" + path_to_utf8(folder) +
                                                  "»: " + describe_io_error(error));
}

}  // namespace veltra::game
