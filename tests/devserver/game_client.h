#pragma once
// The game's side of the world's game server, for tests: one TCP connection read line by line,
// and the X25519 key a joining game sends.

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::devserver {

/// A fresh X25519 public key as the exchange writes it (X.509 encoding, URL-safe Base64).
std::string game_server_test_client_key();

/// One TCP connection to the game server on loopback; reads wait up to 10 s.
class GameServerTestConnection {
public:
    explicit GameServerTestConnection(std::uint16_t port);
    ~GameServerTestConnection();
    GameServerTestConnection(const GameServerTestConnection&) = delete;
    GameServerTestConnection& operator=(const GameServerTestConnection&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    /// The next line without its end; what came before the end of the stream or the wait.
    std::string read_line();
    /// Whether all of it was sent.
    [[nodiscard]] bool write_line(const std::string& line);

private:
    int fd_;
    bool connected_ = false;
};

/// The words of a line of the exchange.
std::vector<std::string> game_server_words(const std::string& line);

}  // namespace veltra::devserver
