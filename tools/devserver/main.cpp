// veltra-devserver: the local world as a program, for scripts/run and end-to-end tests.
//   veltra-devserver --port N --ca-out FILE [--hosts-out FILE] [--state-dir DIR] [--listen ADDR]
//                    [--game-server-port N]
// Prints the port it listens on (one line on standard output) once it accepts
// connections; logs to standard error; stops cleanly on SIGINT or SIGTERM.

#include "devserver/game_server.h"
#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "devserver/update_service.h"
#include "support/decimal.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: veltra-devserver --port N --ca-out FILE [--hosts-out FILE] [--state-dir DIR] "
                 "[--listen ADDR] [--update-launcher FILE] [--game-server-port N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    veltra::devserver::ServerOptions options;
    options.log_requests = true;
    std::string hosts_out;
    std::string update_launcher;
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
        } else {
            return usage();
        }
    }
    if (!have_port || options.ca_out.empty()) return usage();

    // Every thread the server starts inherits this mask; the main thread takes the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::string listen_address = options.listen_address;
    veltra::devserver::Server server(std::move(options));
    // The update repository: the given launcher executable as release 0.2.0 (reading a large
    // build takes a while, so only on request), else a small stand-in target.
    server.add_service(std::make_unique<veltra::devserver::UpdateService>(update_launcher));
    if (auto started = server.start(); !started) {
        std::cerr << "devserver: " << started.error() << std::endl;
        return 1;
    }
    if (!hosts_out.empty()) {
        std::ofstream out(hosts_out, std::ios::trunc);
        for (const std::string& host : server.hosts()) out << host << '\n';
        out.close();
        if (!out) {
            std::cerr << "devserver: could not write " << hosts_out << std::endl;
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
        game_server.emplace(*accounts, game_options);
        if (auto started = game_server->start(); !started) {
            server.log(started.error() + "; running without the game server");
            game_server.reset();
        } else {
            server.log("game server on port " + std::to_string(game_server->port()));
        }
    }
    std::cout << server.port() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    server.log("stopping");
    if (game_server) game_server->stop();
    server.stop();
    return 0;
}
