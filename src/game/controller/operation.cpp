/*
 * Builds the controller's request values and translates its enums and progress counts into what
 * the log and the window show. The functions keep no state between calls: names come from a table
 * indexed by OperationKind, error routes from a switch, and the progress texts from one
 * ProgressUpdate alone.
 */
#include "game/controller/operation.h"


namespace veltra::game {

GameOperation GameOperation::install_into(std::filesystem::path folder) {
    return GameOperation{OperationKind::InstallInto, std::move(folder), {}, 0};
}

GameOperation GameOperation::play(std::uint8_t memory_gb) {
    return GameOperation{OperationKind::Play, {}, {}, memory_gb};
}

GameOperation GameOperation::apply(std::filesystem::path folder,
                                   std::optional<std::filesystem::path> java) {
    return GameOperation{OperationKind::Apply, std::move(folder), std::move(java), 0};
}

std::string_view operation_name(OperationKind kind) {
    // The entries follow the order of OperationKind, so a new kind needs its name at the same
    // position. InstallInto has the value 3 and yields the second "install"; a value past the
    // table makes at() throw.
    static constexpr std::array<std::string_view, 15> kNames = {
        "boot",  "pack_poll", "install", "install",   "verify",      "repair", "updates", "update",
        "play",  "apply",     "find_java", "game_folder", "logs", "clean", "stop"};
    return kNames.at(static_cast<std::size_t>(kind));
}

ErrorRoute error_route(GameErrorKind kind) {
    static constexpr std::string_view kFailedTitle = "Не удалось завершить операцию";
    // Has no default label: the kinds that share the general route are listed and break to the
    // return below, which also catches values outside the enum.
    switch (kind) {
        case GameErrorKind::Cancelled: return {kRouteCancelled, false, false, kFailedTitle};
        case GameErrorKind::Integrity: return {"managed_files_failed", true, false, kFailedTitle};
        case GameErrorKind::Java: return {"java_validation_failed", true, false, kFailedTitle};
        case GameErrorKind::VeltraSession:
            return {"veltra_session_required", false, true, "Требуется вход Veltra"};
        case GameErrorKind::AuthService:
            return {"auth_service_unavailable", false, true, "Сервер авторизации недоступен"};
        case GameErrorKind::ConnectionAuth:
            return {"connection_not_confirmed", false, true, "Подключение не подтверждено"};
        case GameErrorKind::GameConfiguration:
            return {"game_auth_configuration", false, true, "Настройте Veltra Game Auth"};
        case GameErrorKind::Process:
            return {"game_process_failed", false, true, "Игра завершилась с ошибкой"};
        case GameErrorKind::Network:
        case GameErrorKind::NoSpace:
        case GameErrorKind::Invalid:
        case GameErrorKind::Io:
        case GameErrorKind::CrossDevice:
        case GameErrorKind::Busy: break;
    }
    return {"operation_failed", false, true, kFailedTitle};
}

namespace {

// Separates stage counts from byte counts, which share ProgressUpdate::total. With no speed, a
// total of 100,000 is still read as stages and 100,001 as bytes.
constexpr std::uint64_t kStagesLimit = 100'000;

}  // namespace

float progress_fraction(const ProgressUpdate& update) {
    if (!update.determinate || update.total == 0) return 0.0F;
    // Caps a count that ran past its total, so the bar never exceeds full. Below that, 50 of 200
    // gives 0.25.
    if (update.done >= update.total) return 1.0F;
    return static_cast<float>(static_cast<double>(update.done) / static_cast<double>(update.total));
}

std::string progress_detail_line(const ProgressUpdate& update) {
    if (!update.determinate) return update.detail;
    std::string line = std::to_string(update.files_done) + "/" + std::to_string(update.files_total);
    // A measured speed selects the file form even for a small total. Without one, 3 of 7 with the
    // detail "Java" reads "3/7 этапов · Java".
    if (update.bytes_per_second == 0 && update.total <= kStagesLimit) {
        // Without a detail the line ends at the count rather than at a dangling separator.
        return update.detail.empty() ? line + " этапов" : line + " этапов · " + update.detail;
    }
    // The detail is left out here; done and total are byte counts in this form, while the leading
    // pair counts files.
    line += " файлов · " + mebibytes_text(update.done) + "/" + mebibytes_text(update.total) + " МБ";
    if (update.bytes_per_second > 0) line += " · " + mebibytes_text(update.bytes_per_second) + " МБ/с";
    return line;
}

}  // namespace veltra::game
