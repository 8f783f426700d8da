#pragma once
// The vocabulary of the game operations controller: what the window can ask for, the
// message that carries a request to the controller thread, the client state the window
// keeps, the success record of an operation, and how a report or an error is shown.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/error.h"
#include "game/progress.h"

namespace veltra::game {

/// The kinds of request, in the order the window and the log know them.
enum class OperationKind : std::uint8_t {
    Boot,
    PackPoll,
    Install,
    InstallInto,
    Verify,
    Repair,
    Updates,
    Update,
    Play,
    Apply,
    FindJava,
    GameFolder,
    Logs,
    Clean,
    Stop,  ///< ends the controller thread; never run as an operation
};

/// One request of the controller with its payload; moved from the window to the
/// controller thread, never shared.
struct GameOperation {
    OperationKind kind = OperationKind::Boot;
    std::filesystem::path folder;             ///< InstallInto: chosen folder; Apply: game folder
    std::optional<std::filesystem::path> java;  ///< Apply: Java executable, when chosen
    std::uint8_t memory_gb = 0;               ///< Play: memory for the game, 2 to 16

    [[nodiscard]] static GameOperation of(OperationKind kind) { return GameOperation{kind, {}, {}, 0}; }
    [[nodiscard]] static GameOperation install_into(std::filesystem::path folder);
    [[nodiscard]] static GameOperation play(std::uint8_t memory_gb);
    [[nodiscard]] static GameOperation apply(std::filesystem::path folder,
                                             std::optional<std::filesystem::path> java);

    friend bool operator==(const GameOperation&, const GameOperation&) = default;
};

/// The event name of a request ("boot", "install", ...); Install and InstallInto share
/// "install".
[[nodiscard]] std::string_view operation_name(OperationKind kind);

/// The number the window keeps in `primary_state`; any other value is the window's initial
/// one and acts like `NotInstalled`.
namespace client_state {
inline constexpr std::int32_t kNotInstalled = 1;
inline constexpr std::int32_t kRunning = 2;
inline constexpr std::int32_t kReady = 3;
inline constexpr std::int32_t kFailed = 4;
inline constexpr std::int32_t kPaused = 5;
inline constexpr std::int32_t kUpdateAvailable = 6;
inline constexpr std::int32_t kGameRunning = 7;
}  // namespace client_state

/// The message on the controller's request queue.
struct OperationRequest {
    GameOperation operation;
    /// The window's `primary_state` at submission; 1 off the UI thread or without a window,
    /// 0 for Stop.
    std::int32_t previous_state = client_state::kNotInstalled;
    /// The window's status line at submission; empty off the UI thread, without a window
    /// and for Stop.
    std::string previous_status;
};

/// The success record of an operation.
struct OperationOutcome {
    std::string status_text{};
    std::string notice{};          ///< empty for none
    std::string game_folder_text{};  ///< empty unless `refreshed`
    std::optional<std::string> pack_notice{};
    std::optional<std::string> java_text{};
    std::int32_t client_state = client_state::kNotInstalled;
    bool refreshed = false;  ///< status and state were recomputed from the game profile

    friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

/// How the window treats a failure of the kind: the reason the log records, whether the
/// settings page opens, whether the message dialog opens and its title.
struct ErrorRoute {
    std::string_view reason;
    bool open_settings = false;
    bool open_notice = false;
    std::string_view title;
};

[[nodiscard]] ErrorRoute error_route(GameErrorKind kind);

inline constexpr std::string_view kRouteCompleted = "operation_completed";
inline constexpr std::string_view kRouteCancelled = "cancelled";
inline constexpr std::string_view kRoutePackCheckFailed = "pack_check_failed";

/// The progress bar's fraction: done / total capped at 1, or 0 without counts or with a
/// total of 0.
[[nodiscard]] float progress_fraction(const ProgressUpdate& update);

/// The line under the progress bar: the detail alone without counts; files with MiB (and
/// speed when measured) for a total over 100,000; stages with the detail otherwise (the
/// stages alone when the detail is empty).
[[nodiscard]] std::string progress_detail_line(const ProgressUpdate& update);

}  // namespace veltra::game
