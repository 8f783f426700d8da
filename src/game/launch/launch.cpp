/*
 * Runs one launch of the game from authorisation to the end of the process. `launch_game` confirms
 * the player with the account service, locks and prepares the game's files, opens the game link,
 * rewrites the plan and writes its argument file, then starts the process and follows it through
 * `wait_for_window` and `watch_game`. Once the process phase is entered, its outcome passes
 * through one shared ending that settles the game, the marker, the lock and the link in that
 * order. The hand-over flag is shared with the link's request handler, and one wake event carries
 * a stop into both waits.
 */
#include "game/launch/launch.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "auth/account_service.h"
#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/folder_names.h"
#include "game/java/java_process.h"
#include "game/launch/auth_jars.h"
#include "game/launch/game_auth.h"
#include "game/launch/game_process.h"
#include "platform/fs_ops.h"
#include "platform/wake_event.h"
#include "platform/x11_windows.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kAccessToken = "${auth_access_token}";

// How the process phase ended: a success value or an error.
using Outcome = GameResult<GameEnding>;

json outcome_record(const Outcome& outcome) {
    if (outcome) {
        return json{{"Ok", *outcome == GameEnding::Detached ? "detached" : "exited_successfully"}};
    }
    return json{{"Err", std::string(kind_name(outcome.error().kind))}};
}

// The game's end, if it has ended: its result before (or after) the window was shown.
std::optional<Outcome> ended_outcome(GameProcess& game, bool window_shown, const fs::path& log) {
    // A zero timeout only polls. A failure to ask is itself an outcome, so the loops end instead
    // of retrying it.
    auto ended = game.wait_for(milliseconds(0));
    if (!ended) return Outcome(fail(ended.error()));
    if (!*ended) return std::nullopt;
    return game_exit_result(**ended, window_shown, log);
}

// Whether the game shows its window now. Without a display the game counts as showing it
// once it has taken its launch identity over the game link.
class WindowProbe {
public:
    WindowProbe(std::uint32_t pid, std::shared_ptr<HandoverFlag> handover)
        : pid_(pid), handover_(std::move(handover)) {}

    bool visible() {
        if (finder_.connected()) return finder_.has_window_of(static_cast<pid_t>(pid_));
        std::lock_guard lock(handover_->mutex);
        return !handover_->pending;
    }

private:
    std::uint32_t pid_;
    std::shared_ptr<HandoverFlag> handover_;
    platform::X11WindowFinder finder_;
};

// The wait for the window: an outcome when the game did not get that far, nothing once the
// window has been up for the required time. Only the window search runs by the clock; the
// game's end and `stop` (signalled with the cancel signal) wake the wait at once.
std::optional<Outcome> wait_for_window(GameProcess& game, WindowProbe& window, const CancelSignal& cancel,
                                       const platform::WakeEvent& stop, const fs::path& log,
                                       const LaunchSettings& limits) {
    const auto deadline = Clock::now() + limits.window_deadline;
    auto next_tick = Clock::now();
    // Since when the window has been up without a break (a plain pair rather than an optional:
    // GCC 12's optimizer reports the optional's value as maybe uninitialized).
    bool shown = false;
    Clock::time_point shown_since;
    for (;;) {
        // A stop is looked at before the game's end: when both happen together, the stop decides
        // the result.
        if (cancel.is_cancelled()) return game_stop_result(cancel);
        if (auto ended = ended_outcome(game, false, log)) return ended;
        auto now = Clock::now();
        // Tested before the window: with a limit of 300 s and 5 s of required showing, a window
        // first seen at 298 s still ends in this error.
        if (now >= deadline) {
            return Outcome(fail(game_error(GameErrorKind::Process,
                                           "Окно Minecraft не появилось за 5 минут. Журнал: " + path_to_utf8(log))));
        }
        if (now >= next_tick) {
            next_tick += limits.window_tick;
            // Drops missed ticks instead of running them in a burst: with 250 ms ticks, a tick due
            // at 1000 ms but handled at 1900 ms moves to 1250, which is past, and so to 2150.
            if (next_tick < now) next_tick = now + limits.window_tick;
            if (!window.visible()) {
                shown = false;
            } else {
                // A miss restarts the count: with 2 s required, seen at 10 s, missing at 11 s and
                // seen again at 11.5 s, the window passes at 13.5 s at the earliest.
                if (!shown) shown_since = now;
                shown = true;
                if (now - shown_since >= limits.window_shown) return std::nullopt;
            }
        }
        now = Clock::now();
        const auto wake = std::min(next_tick, deadline);
        // The cast cuts fractions off, so 3.7 ms left would give 3 and wake too early; the extra
        // millisecond makes it 4.
        platform::wait_readable({game.exit_fd(), stop.fd()},
                                std::chrono::duration_cast<milliseconds>(wake - now) + milliseconds(1));
    }
}

// The watch after the window: sleeps until the game ends or the signal is set.
Outcome watch_game(GameProcess& game, const CancelSignal& cancel, const platform::WakeEvent& stop,
                   const fs::path& log) {
    for (;;) {
        if (cancel.is_cancelled()) return game_stop_result(cancel);
        if (auto ended = ended_outcome(game, true, log)) return *ended;
        // No timeout here, so a stop reaches this wait only through `stop`, which the waker in
        // `launch_game` signals.
        platform::wait_readable({game.exit_fd(), stop.fd()}, std::nullopt);
    }
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

PlaceholderTable player_placeholders(const auth::Identity& identity) {
    std::string uuid = identity.game_uuid;
    std::erase(uuid, '-');
    return PlaceholderTable{{"auth_player_name", identity.nickname},
                            {"auth_uuid", uuid},
                            {"auth_xuid", ""},
                            {"clientid", ""},
                            {"user_type", "legacy"},
                            {"user_properties", "{}"}};
}

// Changes the plan in place and adds arguments at its end, so call it once per plan, and before
// the plan or its argument file is written.
GameResult<void> protect_launch_plan(LaunchPlan& plan, const fs::path& root, const fs::path& bootstrap,
                                     const std::string& address) {
    auto relative = relative_to_game_dir(root, plan.working_directory, bootstrap);
    if (!relative) return fail(relative.error());
    if (auto protected_cp = protected_classpath(plan.jvm_arguments, *relative); !protected_cp) {
        return fail(protected_cp.error());
    }
    // Java searches the class path in order, so classes in the bootstrap entry win over the same
    // names further back.
    plan.classpath.insert(plan.classpath.begin(), bootstrap);
    plan.main_class = std::string(kBootstrapMainClass);
    // The option and its value are two separate arguments; with them Minecraft joins the given
    // server right after starting.
    plan.game_arguments.push_back("--quickPlayMultiplayer");
    plan.game_arguments.push_back(address);
    return {};
}

std::string jvm_argument_file(const LaunchPlan& plan) {
    std::string text;
    for (const auto& argument : plan.jvm_arguments) text += escape_jvm_argfile(argument) + "\n";
    // The main class has to come last: Java treats whatever follows it as arguments of the
    // program, and `game_command_arguments` puts the game's own arguments after this file.
    text += escape_jvm_argfile(plan.main_class);
    return text;
}

GameResult<std::vector<std::string>> game_command_arguments(const LaunchPlan& plan, const fs::path& argument_file,
                                                            const auth::Identity& identity) {
    const PlaceholderTable table = player_placeholders(identity);
    std::vector<std::string> arguments{"@" + argument_file.string()};
    for (const auto& argument : plan.game_arguments) {
        // The table holds no value for this placeholder, so it is passed on literally instead of
        // being expanded.
        if (argument == kAccessToken) {
            arguments.push_back(argument);
            continue;
        }
        auto expanded = expand_version_placeholders(argument, table);
        if (!expanded) return fail(expanded.error());
        arguments.push_back(std::move(*expanded));
    }
    return arguments;
}

GameResult<void> launch_game(const fs::path& root, const auth::AccountService& account, PreparedLaunch prepared,
                             const CancelSignal& cancel, const ProgressReporter& reporter) {
    return launch_game(root, account_game_auth(account), std::move(prepared), cancel, reporter, LaunchSettings{});
}

GameResult<void> launch_game(const fs::path& root, GameAuthService account, PreparedLaunch prepared,
                             const CancelSignal& cancel, const ProgressReporter& reporter, const LaunchSettings& limits) {
    LaunchPlan& plan = prepared.plan;
    const GameAuthConfig& config = prepared.config;

    // Authorising: nothing is held yet.
    if (auto gate = local_test_gate(); !gate) return fail(gate.error());
    report(reporter, status_update("Получение разрешения Veltra Game Auth"));
    // Asked before the lock is taken, so waiting for the account service does not keep the game
    // files locked.
    auto permit = request_game_auth(account, auth::GameAuthRequest{auth::GameAuthRequest::FetchPermit{config.server_id}},
                                    cancel);
    if (!permit) return fail(permit.error());
    // Only who plays is kept from this answer: its permit is for the game link's requests.
    auto identity = take_identity_answer(prepared.identity, *permit);
    if (!identity) return fail(identity.error());

    // Preparing: the lock from here on, the game link once it exists.
    auto locked = lock_game_files(root);
    if (!locked) return fail(locked.error());
    // Optional, so that the ending can release the lock before the link is shut down.
    std::optional<GameFilesLock> lock(std::move(*locked));
    // Every file of the launch below the root is reached from the root held open, never through
    // a link; the paths handed to the game are its own to follow.
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    const RootAnchor& held = *anchor;
    const auto record = [&](std::string_view stage, const json& fields) {
        record_diagnostic_at(held.fd(), held.path(), stage, fields);
    };
    auto bootstrap = ensure_auth_jars(held, limits.archives);
    if (!bootstrap) return fail(bootstrap.error());
    auto context = std::make_shared<GameLinkContext>();
    context->account = std::move(account);
    context->server_id = config.server_id;
    context->identity = *identity;
    context->address = config.address;
    // Kept apart because the context moves into the request handler below, while the window probe
    // still needs the same flag.
    const std::shared_ptr<HandoverFlag> handover = context->handover;
    if (auto valid = validate_game_auth_config(config); !valid) return fail(valid.error());
    auto addresses = resolve_game_server(config.address, limits.resolve);
    if (!addresses) return fail(addresses.error());
    // Created before the process, because the socket path goes into the game's environment when it
    // is started.
    auto created = GameAuthPipe::create(config.server_id, std::move(*addresses), game_link_handler(std::move(context)),
                                        limits.link);
    if (!created) return fail(created.error());
    std::unique_ptr<GameAuthPipe> pipe = std::move(*created);

    if (auto changed = protect_launch_plan(plan, root, *bootstrap, config.address); !changed) return fail(changed.error());
    const fs::path logs = logs_dir(held.path());
    if (auto written = write_launch_spec_json(held, logs / "launch-plan.json", plan); !written) {
        return fail(written.error());
    }
    record("veltra.launch.authorized",
           json{{"server", config.address}, {"game_uuid", identity->game_uuid}, {"official_credentials", false}});
    const fs::path argument_file = logs / "launch-jvm.args";
    if (auto written = write_file_atomic(held, argument_file, jvm_argument_file(plan)); !written) {
        return fail(written.error());
    }
    auto arguments = game_command_arguments(plan, argument_file, *identity);
    if (!arguments) return fail(arguments.error());
    const fs::path log = logs / ("minecraft-" + std::to_string(unix_seconds_now()) + ".log");
    report(reporter, status_update("Запуск процесса Minecraft"));
    record("launch.process.request",
           json{{"java", path_to_utf8(plan.java)},
                {"working_directory", path_to_utf8(plan.working_directory)},
                {"log", path_to_utf8(log)}});

    // The process phase: every outcome is recorded.
    const fs::path marker = held.path() / kGameMarkerName;
    std::optional<GameProcess> game;
    // Every early return in here still reaches the ending below. Runs once, as it moves
    // `arguments` away.
    const auto start = [&]() -> Outcome {
        // Checked while no process exists; otherwise a link here would show only when the marker
        // is saved, with the game already running.
        auto marker_seen = held.status(marker);
        if (!marker_seen) return fail(marker_seen.error());
        if (*marker_seen && (*marker_seen)->is_link) return fail(link_in_managed_folder_error());
        auto log_folder = held.entry(log, false);
        if (!log_folder) return fail(log_folder.error());
        auto stop = platform::WakeEvent::create();
        if (!stop) return fail(io_error_to_game_error(stop.error()));
        // Registered before the start, so a stop during it finds the event ready; declared after
        // `stop`, so it is destroyed before the event it refers to.
        const auto stop_waker = cancel.add_waker([&event = *stop] { event.signal(); });
        // Opened by name inside the folder already held, and appending, so an existing log of the
        // same second is kept.
        auto log_file = platform::open_no_follow_at(log_folder->folder.get(), log_folder->name,
                                                    O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (!log_file) {
            if (platform::is_link_refused(log_file.error())) return fail(link_in_managed_folder_error());
            return fail(io_error_to_game_error(log_file.error()));
        }
        auto started = spawn_game_process(
            jvm_child_environment(plan.java), std::move(*arguments), plan.working_directory,
            GameStreams{lock->share_with_game(), std::move(*log_file)}, pipe->name(), cancel);
        if (!started) return fail(launch_failure_error(std::move(started.error()), plan.java, log));
        game.emplace(std::move(*started));
        auto pid = require_game_pid(game->pid().has_value(), game->pid().value_or(0));
        if (!pid) return fail(pid.error());
        // Without a marker a later launcher run could not recognise this game, so it is ended. The
        // reset makes the ending below skip it.
        if (auto saved = save_running_game(held, marker, static_cast<pid_t>(*pid)); !saved) {
            game->terminate();
            game.reset();
            return fail(game_error(GameErrorKind::Process,
                                   "Не удалось сохранить состояние Minecraft: " + saved.error().message));
        }
        pipe->set_client_pid(static_cast<pid_t>(*pid));
        WindowProbe window(*pid, handover);
        if (auto ended = wait_for_window(*game, window, cancel, *stop, log, limits)) return *ended;
        report(reporter, status_update("Minecraft запущен", "PID " + std::to_string(*pid)));
        return watch_game(*game, cancel, *stop, log);
    };
    Outcome outcome = start();

    // Ending: the game (stopped only after an error), the marker, the lock, the link.
    if (game) {
        if (!outcome) {
            // An error can mean a game that has already ended or one that still runs, such as
            // after the window deadline; the poll separates them, and a failed poll counts as
            // running.
            auto ended = game->wait_for(milliseconds(0));
            if (!ended || !*ended) game->terminate();
        }
        // A detached game keeps its marker so that `check_running_game` finds it next time.
        // Removal comes before the lock is released: afterwards it could hit the marker of a new
        // launch. A failure is ignored, because a marker of an ended process reads as no game.
        if (!outcome || *outcome != GameEnding::Detached) (void)remove_file(held, marker);
    }
    lock.reset();
    record("launch.process.result", json{{"result", outcome_record(outcome)}});
    // Done after a detach as well: a game left running gets no further proofs.
    pipe->stop();
    pipe.reset();
    if (!outcome) return fail(std::move(outcome.error()));
    return {};
}

}  // namespace veltra::game
