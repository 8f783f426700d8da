#pragma once
// The game link: the private local socket through which the launcher's auth mod inside the
// game asks for the launch identity and for connection proofs. One request per connection
// (request frame, reply frame, acknowledgement byte); every failure is answered with one
// fixed rejection record, and nothing is shown or recorded.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/error.h"
#include "game/launch/link_socket.h"
#include "support/cancel.h"

namespace veltra::game {

/// The request record of the game link. Every member may be left out.
struct Challenge {
    std::string operation;
    std::string server_id;
    std::string connection_id;
    std::string challenge_id;
    std::string nonce;
    std::string server_public_key;
    std::string client_public_key;
    std::string remote_host;
    std::uint16_t remote_port = 0;

    friend bool operator==(const Challenge&, const Challenge&) = default;
};

/// Reads a request body: an object of the record's members (each at most once, nothing
/// else), or an array of at most nine values in member order; nothing when unreadable.
[[nodiscard]] std::optional<Challenge> read_challenge(std::string_view text);

/// One socket address of the game server: IPv4 (4 bytes used) or IPv6, and the port.
struct GameServerAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    friend bool operator==(const GameServerAddress&, const GameServerAddress&) = default;
};

/// The address of an IP literal (no brackets) and a port; nothing for anything else.
[[nodiscard]] std::optional<GameServerAddress> game_server_address(std::string_view ip, std::uint16_t port);

/// A `GameError` of kind `ConnectionAuth`.
[[nodiscard]] GameError connection_auth_error(std::string message);

/// The checks of a "prove" request against the configured server and its addresses.
[[nodiscard]] GameResult<void> check_prove_request(const Challenge& challenge, std::string_view server_id,
                                                   const std::vector<GameServerAddress>& addresses);

/// The fixed record every refused request gets.
inline constexpr std::string_view kGameLinkRejection = R"({"status":"rejected","message":"Veltra connection not authorized"})";

/// Answers one request that passed the link's checks: the reply value, or an error (the game
/// then gets the rejection). Runs on a thread of its own; may block (an account request) until
/// the link sets the signal, which it does when it gives the request up: when the connection's
/// limit passes or the link ends.
using GameLinkHandler =
    std::function<GameResult<nlohmann::json>(const Challenge&, const CancelSignal&)>;

/// Time limits of the link; the production values by default, shorter in tests.
struct GameLinkLimits {
    std::chrono::milliseconds serve{10'000};      ///< one connection, from its acceptance
    std::chrono::milliseconds rejection{200};     ///< writing the rejection
    std::chrono::milliseconds pid_wait{1'000};    ///< the wait for the game's process id
    std::chrono::milliseconds rate_window{60'000};
    std::size_t rate_limit = 10;                  ///< connections per window
};

/// The running link of one launch. Destroying it stops the server (a connection in
/// progress is dropped without reply), removes the socket (and a private folder made for
/// it), gives up every request still being answered (one waiting for the account service
/// stops waiting at once) and joins its threads.
class GameAuthPipe {
public:
    /// Creates the socket (a fresh random name in a folder only this user can enter, see
    /// `LinkSocketPath`) and starts the server thread. `ConnectionAuth` "Не удалось создать
    /// имя IPC." without random bytes; "Ошибка файлов: …" when the folder or socket cannot
    /// be made.
    [[nodiscard]] static GameResult<std::unique_ptr<GameAuthPipe>> create(
        std::string server_id, std::vector<GameServerAddress> addresses, GameLinkHandler handler,
        GameLinkLimits limits = {}, const SocketPlaces& places = SocketPlaces::from_environment());
    ~GameAuthPipe();
    GameAuthPipe(const GameAuthPipe&) = delete;
    GameAuthPipe& operator=(const GameAuthPipe&) = delete;

    /// The socket path, as `VELTRA_GAME_AUTH_PIPE` carries it.
    [[nodiscard]] const std::string& name() const;
    /// The one process allowed to use the link (set once, when the game runs).
    void set_client_pid(pid_t pid);
    /// Ends the server after the connection in progress, if any. Any thread.
    void stop();

    struct Server;

private:
    explicit GameAuthPipe(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
};

}  // namespace veltra::game
