#pragma once
// The controller thread: it takes requests from an unbounded queue and runs them one at a
// time, each with its own cancel signal and progress reporter, writes the operation's
// diagnostics events and hands the evaluated result back to its owner (the window side).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "game/controller/operation.h"
#include "game/controller/task_pool.h"
#include "support/cancel.h"
#include "support/result.h"

namespace veltra::game {

/// The controller's game root: a folder, or the error text that took its place.
using GameRoot = Result<std::filesystem::path, std::string>;

/// What one operation is handed; lives on the controller thread for that operation.
struct OperationContext {
    const OperationRequest& request;
    GameRoot& game_root;  ///< InstallInto and Apply may replace it for all later operations
    CancelSignal cancel;
    ProgressReporter progress;
    TaskPool& pool;
    bool folder_changed = false;
};

/// Whether the player installs for the first time (decides the install-folder chooser).
enum class FirstInstall : std::uint8_t { Unknown, Yes, No };

/// The evaluated end of one operation, handed to the owner on the controller thread.
struct OperationReport {
    OperationRequest request{};
    GameResult<OperationOutcome> result{};
    /// Game folder and Java path texts, only after failures that show the failure state.
    std::optional<std::pair<std::string, std::string>> folder_texts{};
    bool folder_not_adopted = false;
    bool folder_changed = false;
    bool pack_poll = false;
    bool keep_previous = false;
    bool stayed_background = false;
    bool open_settings = false;
    bool open_notice = false;
    bool succeeded = false;
    FirstInstall first_install = FirstInstall::Unknown;
    std::string_view reason{};  ///< the route reason the log records
};

/// Evaluates one operation's end: reads the game profile under `root` (when a path) for
/// the first-install flag and the Java path text.
[[nodiscard]] OperationReport evaluate_operation(OperationRequest request, GameResult<OperationOutcome> result,
                                                 const GameRoot& root, bool folder_changed, bool stayed_background);

struct ControllerHooks {
    /// Runs one operation to its end on the controller thread.
    std::function<GameResult<OperationOutcome>(OperationContext&)> run;
    /// The reporter of one request (any thread may call it).
    std::function<ProgressReporter(const OperationRequest&)> reporter;
    /// Receives each report on the controller thread; usually posts it to the window.
    std::function<void(OperationReport)> finished;
    /// Resolves the game root once at thread start.
    std::function<GameRoot()> load_root;
    /// Shows a failure of the controller itself on the controller thread (the pool could not
    /// start a worker); the thread then ends without reporting that operation.
    std::function<void(std::string)> failed;
};

class GameController {
public:
    /// Starts the controller thread; when the system refuses it, `start_error()` says why and
    /// nothing is received.
    explicit GameController(ControllerHooks hooks);
    /// Stops the thread when still running (as `stop`).
    ~GameController();
    GameController(const GameController&) = delete;
    GameController& operator=(const GameController&) = delete;

    /// Queues a request under a fresh cancel signal; false once the thread has ended.
    bool send(OperationRequest request);
    /// The player's stop of the current request (only from running).
    void request_cancel();
    /// The running request is a pack poll that has shown nothing yet; the window side sets
    /// it, the reporter clears it, the controller reads it once after the operation.
    std::atomic<bool>& background_check() { return background_check_; }
    /// Signals shutdown to the current request, sends Stop and joins the thread. Idempotent.
    void stop();
    /// The system's refusal of the controller thread; empty when it runs or ran.
    [[nodiscard]] std::error_code start_error() const { return start_error_; }

private:
    void run_loop();
    std::optional<OperationRequest> receive();

    ControllerHooks hooks_;
    std::mutex cancel_mutex_;
    CancelSignal cancel_writer_;
    std::atomic<bool> background_check_{false};
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<OperationRequest> queue_;
    bool closed_ = false;  ///< the thread has left its loop: nothing more is received
    std::thread thread_;
    std::error_code start_error_;
};

}  // namespace veltra::game
