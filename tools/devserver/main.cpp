// veltra-devserver: the local world as a program, for scripts/run and end-to-end tests.
//   veltra-devserver --port N --ca-out FILE [--hosts-out FILE] [--state-dir DIR] [--listen ADDR]
//                    [--game-server-port N] [--request-log FILE [--summary-period MS]]
// Prints the port it listens on (one line on standard output) once it accepts
// connections; logs to standard error; stops cleanly on SIGINT, SIGTERM or SIGHUP, and ends at
// once on one while it is still starting; its stop line ("stopping") is its last, after the
// game server's players have left. With
// --request-log, every line of the log goes to FILE after its time and standard error shows
// what a person acts on or waits for, the downloads summed up every --summary-period (3 s unless
// told; world_log.h).

#include "devserver/game_server.h"
#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "devserver/update_service.h"
#include "devserver/world_log.h"
#include "support/decimal.h"

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

/// How often the terminal sums up the downloads while they come.
constexpr std::chrono::milliseconds kDownloadSummaryPeriod{3000};

int usage() {
    std::cerr
        << "usage: veltra-devserver --port N --ca-out FILE [--hosts-out FILE] [--state-dir DIR] "
           "[--listen ADDR] [--update-launcher FILE] [--game-server-port N] "
           "[--request-log FILE [--summary-period MS]]\n";
    return 2;
}

/// SIGINT, SIGTERM and SIGHUP, taken from the program's first moment by a thread of its own.
/// While the world starts, one ends the program at once, as the signal would without this
/// thread: the start may wait on anything (a log nobody reads) and has nothing to finish; the
/// kernel drops the state folder's lock with the process. Once `started` was called, one asks
/// `wait_for_stop` to stop the world cleanly.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        // Every thread started later inherits the mask, so only the waiting thread takes them.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        waiter_ = std::thread([this] { wait_for_signal(); });
    }
    ~StopSignals() {
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::Ending;
            // Wakes a waiter that got no signal: the program ends without one.
            if (received_ == 0) pthread_kill(waiter_.native_handle(), SIGTERM);
        }
        waiter_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// From now on a signal asks for a clean stop.
    void started() {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Running;
    }
    /// Waits for the signal to stop.
    void wait_for_stop() {
        std::unique_lock lock(mutex_);
        stop_.wait(lock, [this] { return received_ != 0; });
    }

private:
    enum class Phase { Starting, Running, Ending };

    void wait_for_signal() {
        int received = 0;
        sigwait(&signals_, &received);
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Starting) {
            pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
            raise(received);  // the default action: the program ends of the signal
        }
        received_ = received;
        stop_.notify_all();
    }

    sigset_t signals_{};
    std::mutex mutex_;  // guards the two below
    Phase phase_ = Phase::Starting;
    int received_ = 0;
    std::condition_variable stop_;
    std::thread waiter_;
};

}  // namespace

int main(int argc, char** argv) {
    veltra::devserver::ServerOptions options;
    std::string hosts_out;
    std::string request_log;
    std::string update_launcher;
    std::chrono::milliseconds summary_period = kDownloadSummaryPeriod;
    bool have_port = false;
    // The game server listens on the port of the build's game server address unless told.
    const std::string game_server_address = VELTRA_GAME_SERVER_ADDRESS;
    std::uint16_t game_server_port =
        veltra::parse_decimal<std::uint16_t>(game_server_address.substr(game_server_address.rfind(':') + 1)).value_or(0);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            const auto port = veltra::parse_decimal<std::uint16_t>(value);
            if (!port) return usage();
            options.port = *port;
            have_port = true;
        } else if (arg == "--ca-out") {
            options.ca_out = value;
        } else if (arg == "--hosts-out") {
            hosts_out = value;
        } else if (arg == "--state-dir") {
            options.state_dir = value;
        } else if (arg == "--listen") {
            options.listen_address = value;
        } else if (arg == "--game-server-port") {
            const auto port = veltra::parse_decimal<std::uint16_t>(value);
            if (!port) return usage();
            game_server_port = *port;
        } else if (arg == "--update-launcher") {
            update_launcher = value;
        } else if (arg == "--request-log") {
            request_log = value;
        } else if (arg == "--summary-period") {
            const auto period = veltra::parse_decimal<std::uint32_t>(value);
            if (!period || *period == 0) return usage();
            summary_period = std::chrono::milliseconds(*period);
        } else {
            return usage();
        }
    }
    if (!have_port || options.ca_out.empty()) return usage();

    std::ofstream request_log_file;
    if (!request_log.empty()) {
        request_log_file.open(request_log, std::ios::binary | std::ios::trunc);
        if (!request_log_file) {
            std::cerr << "devserver: could not open the request log " << request_log << std::endl;
            return 1;
        }
    }

    StopSignals stop_signals;
    // Before the server, which logs to it until its end.
    std::optional<veltra::devserver::WorldLog> log;
    if (request_log.empty()) {
        log.emplace(std::cerr);
    } else {
        log.emplace(std::cerr, std::move(request_log_file), summary_period);
    }
    options.log = [&log](std::string_view line) { log->line(line); };
    options.log_request = [&log](const veltra::devserver::RequestRecord& request,
                                 std::string_view line) { log->request(request, line); };
    const std::string listen_address = options.listen_address;
    veltra::devserver::Server server(std::move(options));
    // The update repository: the given launcher executable as release 0.2.0 (reading a large
    // build takes a while, so only on request), else a small stand-in target.
    server.add_service(std::make_unique<veltra::devserver::UpdateService>(update_launcher));
    if (auto started = server.start(); !started) {
        log->line(started.error());
        return 1;
    }
    if (!hosts_out.empty()) {
        std::ofstream out(hosts_out, std::ios::trunc);
        for (const std::string& host : server.hosts()) out << host << '\n';
        out.close();
        if (!out) {
            log->line("could not write " + hosts_out);
            return 1;
        }
    }
    // The game server the launcher is built for, at the same listen address. A port taken
    // (another world outside a private namespace) leaves the rest of the world running.
    std::optional<veltra::devserver::GameServerStandIn> game_server;
    if (auto* accounts = dynamic_cast<veltra::devserver::AccountApiService*>(server.find_service("account"))) {
        veltra::devserver::GameServerOptions game_options;
        game_options.listen_address = listen_address;
        game_options.port = game_server_port;
        game_options.log = [&server](std::string_view line) { server.log(line); };
        game_server.emplace(*accounts, game_options);
        if (auto started = game_server->start(); !started) {
            server.log(started.error() + "; running without the game server");
            game_server.reset();
        } else {
            server.log("game server on port " + std::to_string(game_server->port()));
        }
    }
    if (!request_log.empty()) {
        server.log("every request is logged in " + request_log +
                   "; here: changes, failures and downloads summed up every " +
                   std::to_string(summary_period.count()) + " ms");
    }
    stop_signals.started();
    std::cout << server.port() << std::endl;

    stop_signals.wait_for_stop();
    // The players still in the game leave first: each connection's "left" is written once its
    // thread has seen the connection close, so the game server stops (and waits for those
    // threads) before the stop line, which stays the last.
    if (game_server) game_server->stop();
    // Nobody asks any more when a runner stops the world: what the terminal has yet to sum up
    // comes before the stop.
    log->last_line("stopping");
    server.stop();
    return 0;
}
