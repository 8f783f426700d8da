#pragma once
// The world's game server: a TCP listener that admits a player only with a proof the
// account API issued for this very connection. Each connection gets a challenge (server id,
// connection id, challenge id, nonce and a fresh X25519 server key); the client answers with
// its own public key and the account service's proof answer; the server redeems the proof at
// the account API and admits the player with a welcome sealed under the agreed keys.
//
// Lines of the exchange (UTF-8, each ending in "\n"):
//   server: CHALLENGE <server_id> <connection_id> <challenge_id> <nonce> <server_public_key>
//   client: PROOF <client_public_key> <the prove answer as JSON>
//   server: ADMITTED <nickname> <sealed welcome>  |  REFUSED <reason>
// An admitted player stays in the game until the client closes the connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/services/account_api.h"
#include "support/result.h"

namespace veltra::devserver {

struct GameServerOptions {
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = 0;  ///< 0 picks a free port
    std::string server_id = "veltramine";
    /// Receives a line when a player joins ("game server: Player_1 joined"), leaves or is
    /// refused, on the connection's thread; unset, nothing is logged.
    std::function<void(std::string_view line)> log;
};

class GameServerStandIn {
public:
    GameServerStandIn(AccountApiService& accounts, GameServerOptions options = {});
    ~GameServerStandIn();
    GameServerStandIn(const GameServerStandIn&) = delete;
    GameServerStandIn& operator=(const GameServerStandIn&) = delete;

    /// Binds and starts accepting; returns once the port accepts connections.
    Result<void, std::string> start();
    /// Stops accepting, ends the connections in progress and waits for them. Safe to call twice.
    void stop();
    [[nodiscard]] std::uint16_t port() const;

    /// One line per connection once the server has answered its proof, or once it ended
    /// without one: "admitted <nickname>" or "refused <reason>".
    [[nodiscard]] std::vector<std::string> outcomes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// A channel key of one direction ("server to client", "client to server"): SHA-256 of
/// "veltra-auth channel <direction>\n", the X25519 secret and the connection id, as the auth
/// mod derives it.
[[nodiscard]] std::string game_channel_key(std::string_view direction, std::string_view secret,
                                           std::string_view connection_id);

/// Unpadded URL-safe Base64, the form of the exchange's ids and keys.
[[nodiscard]] std::string base64url(std::string_view bytes);
[[nodiscard]] std::optional<std::string> from_base64url(std::string_view text);

}  // namespace veltra::devserver
