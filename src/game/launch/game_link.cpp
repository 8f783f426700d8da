/*
 * Answers requests of the started game over a Unix socket. GameAuthPipe::create binds the socket
 * and starts one server thread, which takes connections in turn: serve checks the peer process and
 * the rate, reads a length-prefixed JSON challenge, runs the handler on a further thread and
 * writes the framed reply. Any failure in serve ends in one fixed rejection frame. Two events
 * steer the thread: stop lets the connection in progress finish, abort breaks off its waits. The
 * owner must pass on the game's pid through set_client_pid, or connections are refused.
 */
#include "game/launch/game_link.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "game/errors.h"
#include "game/launch/link_socket.h"
#include "platform/fs_ops.h"
#include "platform/random.h"
#include "platform/thread_start.h"
#include "platform/wake_event.h"
#include "platform/unique_fd.h"
#include "support/json.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

namespace {

// Checked against the announced length before the body is allocated, so a false header cannot ask
// for up to 4 GiB.
constexpr std::uint32_t kMaxRequestBytes = 8192;
constexpr std::size_t kMaxReplyBytes = 16384;

// recv reports an orderly close as 0 bytes and sets no errno, so the error code is supplied here.
GameError closed_error() { return os_error(ECONNRESET); }

// The length must match exactly, and the alphabet has no '=', so padded text fails.
bool url_safe(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

}  // namespace

// Takes an object with named fields or an array in the order of kNames, so ["prove", "id"] sets
// operation and server_id. Unknown names and wrong types refuse the whole text. Absent fields are
// not an error here: they keep what a new Challenge holds, and the later checks have to deal with
// them.
std::optional<Challenge> read_challenge(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::nullopt;
    Challenge challenge;
    // Must stay in the order of the first eight kNames, since `take` uses one index for both;
    // index 8 is the port.
    std::string* texts[] = {&challenge.operation,     &challenge.server_id,         &challenge.connection_id,
                            &challenge.challenge_id,  &challenge.nonce,             &challenge.server_public_key,
                            &challenge.client_public_key, &challenge.remote_host};
    static constexpr std::array<std::string_view, 9> kNames = {
        "operation", "server_id", "connection_id", "challenge_id", "nonce",
        "server_public_key", "client_public_key", "remote_host", "remote_port"};
    const auto take = [&](std::size_t index, const json& value) {
        if (index < 8) {
            if (!value.is_string()) return false;
            *texts[index] = value.get<std::string>();
            return true;
        }
        // Read as 64 bits before narrowing: 65535 passes, while 65536 is refused and does not wrap
        // to 0. Negative and fractional numbers are no unsigned integers and fail as well.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 65535) return false;
        challenge.remote_port = static_cast<std::uint16_t>(value.get<std::uint64_t>());
        return true;
    };
    if (parsed->is_object()) {
        for (const auto& [key, value] : parsed->items()) {
            const auto at = std::find(kNames.begin(), kNames.end(), key);
            if (at == kNames.end() || !take(static_cast<std::size_t>(at - kNames.begin()), value)) return std::nullopt;
        }
        return challenge;
    }
    if (parsed->is_array() && parsed->size() <= kNames.size()) {
        for (std::size_t i = 0; i < parsed->size(); ++i) {
            if (!take(i, (*parsed)[i])) return std::nullopt;
        }
        return challenge;
    }
    return std::nullopt;
}

// Tries IPv4 first, then IPv6, and never asks the resolver: a host name gives nullopt. Zone
// suffixes and brackets must be removed by the caller.
std::optional<GameServerAddress> game_server_address(std::string_view ip, std::uint16_t port) {
    // The parser reads a C string: "127.0.0.1" followed by a NUL and more is no address.
    if (ip.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(ip);
    GameServerAddress address;
    address.port = port;
    if (::inet_pton(AF_INET, text.c_str(), address.address.data()) == 1) return address;
    address.ipv6 = true;
    if (::inet_pton(AF_INET6, text.c_str(), address.address.data()) == 1) return address;
    return std::nullopt;
}

GameError connection_auth_error(std::string message) {
    return game_error(GameErrorKind::ConnectionAuth, std::move(message));
}

GameResult<void> check_prove_request(const Challenge& challenge, std::string_view server_id,
                                     const std::vector<GameServerAddress>& addresses) {
    // Cuts off an IPv6 zone, which inet_pton does not read: "fe80::1%eth0" becomes "fe80::1".
    // Without a '%' find gives npos and the whole text stays.
    const std::string_view host = std::string_view(challenge.remote_host).substr(0, challenge.remote_host.find('%'));
    const auto address = game_server_address(host, challenge.remote_port);
    if (!address) return fail(connection_auth_error("Недопустимый адрес соединения."));
    const auto other = [] { return connection_auth_error("IPC отклонил другой сервер или вызов."); };
    if (challenge.server_id != server_id) return fail(other());
    // Address, family and port must all match one of the resolved entries; the right host on
    // another port is refused.
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) return fail(other());
    if (!url_safe(challenge.connection_id, 43) || !url_safe(challenge.challenge_id, 43) ||
        !url_safe(challenge.nonce, 43) || !url_safe(challenge.server_public_key, 59) ||
        !url_safe(challenge.client_public_key, 59)) {
        return fail(other());
    }
    return {};
}

// All state of one link. create fills it before the server thread starts, and that thread then
// reads it without a lock; from outside, the running link is reached through the atomic client_pid
// and the two events.
struct GameAuthPipe::Server {
    explicit Server(LinkSocketPath socket_path) : socket(std::move(socket_path)), path(socket.path()) {}

    LinkSocketPath socket;
    std::string path;
    std::string server_id;
    std::vector<GameServerAddress> addresses;
    GameLinkHandler handler;
    GameLinkLimits limits;
    UniqueFd listener;
    std::optional<platform::WakeEvent> stop_event;   // the server ends after the connection in progress
    std::optional<platform::WakeEvent> abort_event;  // the server ends at once
    // 0 means that the game's pid is not known yet; serve waits a while for it.
    std::atomic<pid_t> client_pid{0};
    // Accepted requests within the rate window, oldest first. The server thread alone touches it,
    // so it needs no lock.
    std::deque<Clock::time_point> request_times;
    std::mutex requests_mutex;
    struct Request {
        std::thread thread;
        std::shared_ptr<const platform::WakeEvent> answered;  // signalled once the handler returned
        CancelSignal abandoned;  // set when the link gives the request up
    };
    std::vector<Request> requests;  // joined once answered, or at the end (abandoned by then)
    std::thread thread;

    // Waits until `fd` is ready for `events`, the deadline passes or the link is aborted.
    bool wait_ready(int fd, short events, Clock::time_point deadline) const {
        for (;;) {
            // Worked out afresh in each round, so interruptions cannot stretch the wait. Less than
            // a millisecond left is cut to 0 and counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2] = {{fd, events, 0}, {abort_event->fd(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
            // After EINTR both revents are still 0, so the loop goes round again.
            if (ready < 0 && errno != EINTR) return false;
            // The abort is looked at before the descriptor and wins when both are ready. Callers
            // see false for abort and deadline alike and report ETIMEDOUT.
            if (fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    // Gathers `size` bytes over as many reads as it takes, all under one deadline, so a peer that
    // sends byte by byte gains no time. A close before the last byte is an error.
    GameResult<void> read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) const {
        for (std::size_t done = 0; done < size;) {
            if (!wait_ready(fd, POLLIN, deadline)) return fail(os_error(ETIMEDOUT));
            // Does not block even if the readiness was false: EAGAIN leads back to the wait, which
            // keeps to the deadline and the abort.
            const ssize_t got = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
            if (got == 0) return fail(closed_error());
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return fail(os_error(errno));
            }
            done += static_cast<std::size_t>(got);
        }
        return {};
    }

    GameResult<void> write_all(int fd, std::string_view bytes, Clock::time_point deadline) const {
        while (!bytes.empty()) {
            if (!wait_ready(fd, POLLOUT, deadline)) return fail(os_error(ETIMEDOUT));
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE could end
            // the whole launcher.
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return fail(os_error(errno));
            }
            if (sent == 0) return fail(io_error_to_game_error(platform::write_zero_error()));
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    // Runs the handler on a thread of its own, so a request abandoned at the deadline never
    // holds the link. Its answer, the deadline or the link's abort, whichever comes first,
    // wakes the wait; a request given up is told so through its signal, which ends its wait
    // for the account worker at once, and its thread is joined by the next request or when
    // the link ends.
    GameResult<json> run_handler(const Challenge& challenge, Clock::time_point deadline) {
        auto created = platform::WakeEvent::create();
        if (!created) return fail(os_error(created.error().value()));
        auto answered = std::make_shared<const platform::WakeEvent>(std::move(*created));
        const CancelSignal abandoned;
        // Shared with the thread because this function may return first; a late set_value then
        // still has a promise to write to.
        auto promise = std::make_shared<std::promise<GameResult<json>>>();
        auto answer = promise->get_future();
        {
            std::lock_guard lock(requests_mutex);
            // Collects threads whose handler has returned. The join is short, as signalling is the
            // last thing such a thread does.
            std::erase_if(requests, [](Request& request) {
                if (!request.answered->signalled()) return false;
                request.thread.join();
                return true;
            });
            // Handler and challenge are copied into the thread, so an abandoned request uses
            // nothing of the server or of this call's stack.
            auto thread = platform::start_thread(
                [promise, answered, abandoned, challenge, handler = handler] {
                    // The value is set before the signal, so whoever sees `answered` can call
                    // get() without blocking.
                    promise->set_value(handler(challenge, abandoned));
                    answered->signal();
                });
            if (!thread) return fail(io_error_to_game_error(thread.error()));
            requests.push_back({std::move(*thread), answered, abandoned});
        }
        for (;;) {
            if (answered->signalled()) return answer.get();
            // Rounded up so that 0.3 ms left is a wait of 1 ms, not a spin of zero-length waits.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || abort_event->signalled()) break;
            platform::wait_readable({answered->fd(), abort_event->fd()}, left);
        }
        abandoned.request_cancel();
        return fail(os_error(ETIMEDOUT));
    }

    // Handles one connection under a single deadline, counted from the accept, for reading,
    // handler, reply and acknowledgement together. A client slow to send leaves its handler less
    // time.
    GameResult<void> serve(int fd, Clock::time_point deadline) {
        // The kernel supplies these credentials, so the client cannot state a pid or user of its
        // own choosing.
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            return fail(connection_auth_error("Не удалось проверить процесс IPC."));
        }
        const auto pid_deadline = Clock::now() + limits.pid_wait;
        // The game may connect before the launcher has passed on its pid. The poll serves as a 10
        // ms sleep that an abort cuts short.
        while (client_pid.load() == 0 && Clock::now() < pid_deadline) {
            pollfd abort{abort_event->fd(), POLLIN, 0};
            if (::poll(&abort, 1, 10) > 0) break;
        }
        if (peer.pid == 0 || peer.pid != client_pid.load() || peer.uid != ::getuid()) {
            return fail(connection_auth_error("IPC отклонил посторонний процесс."));
        }
        const auto now = Clock::now();
        while (!request_times.empty() && now - request_times.front() > limits.rate_window) request_times.pop_front();
        // A sliding window: a refused request is not added, so it does not lengthen the block.
        // Connections from another process were turned away above and use up nothing.
        if (request_times.size() >= limits.rate_limit) return fail(connection_auth_error("Слишком много запросов IPC."));
        request_times.push_back(now);

        unsigned char header[4];
        if (auto r = read_exact(fd, reinterpret_cast<char*>(header), 4, deadline); !r) return r;
        // Big-endian length: the bytes 00 00 01 2C mean 300. Each byte is widened first so that
        // the shift by 24 stays unsigned.
        const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                   (std::uint32_t{header[2]} << 8) | header[3];
        if (size == 0 || size > kMaxRequestBytes) return fail(connection_auth_error("Недопустимый размер IPC."));
        std::string body(size, '\0');
        if (auto r = read_exact(fd, body.data(), size, deadline); !r) return r;
        const auto challenge = read_challenge(body);
        if (!challenge) return fail(connection_auth_error("Некорректный вызов IPC."));
        // The server and address checks belong to "prove" alone; for "launch_identity" the handler
        // gets those fields as the client sent them.
        if (challenge->operation == "prove") {
            if (auto checked = check_prove_request(*challenge, server_id, addresses); !checked) return checked;
        } else if (challenge->operation != "launch_identity") {
            return fail(connection_auth_error("Неизвестная операция IPC."));
        }
        auto reply = run_handler(*challenge, deadline);
        if (!reply) return fail(reply.error());
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would
        // throw. The size is tested afterwards because the replacement can change it.
        const std::string text = reply->dump(-1, ' ', false, json::error_handler_t::replace);
        if (text.size() > kMaxReplyBytes) return fail(connection_auth_error("Слишком большой ответ Veltra."));
        std::string frame = {static_cast<char>(text.size() >> 24), static_cast<char>(text.size() >> 16),
                             static_cast<char>(text.size() >> 8), static_cast<char>(text.size())};
        frame += text;
        if (auto r = write_all(fd, frame, deadline); !r) return r;
        char acknowledgement = 0;
        // The client confirms with one byte of value 1 that it has the reply, which keeps the
        // connection open until then.
        if (auto r = read_exact(fd, &acknowledgement, 1, deadline); !r) return r;
        if (acknowledgement != 1) return fail(connection_auth_error("IPC response was not acknowledged."));
        return {};
    }

    // The server thread: connections one at a time until stopped; then the socket goes, so
    // opening it fails from now on.
    void run() {
        serve_connections();
        listener.reset();
        socket.release();
    }

    void serve_connections() {
        for (;;) {
            pollfd fds[3] = {{listener.get(), POLLIN, 0}, {stop_event->fd(), POLLIN, 0}, {abort_event->fd(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents != 0) return;
            // A client and the stop at one wake-up: a coin decides, so neither takes precedence.
            const bool stopped = fds[1].revents != 0;
            if (stopped && (fds[0].revents == 0 || platform::coin_flip())) return;
            // The listener does not block, so a client that left between poll and accept gives an
            // error here and the loop returns to poll.
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) continue;
            const auto accepted = Clock::now();
            if (!serve(connection.get(), accepted + limits.serve)) {
                // The length is passed because the literal starts with NUL bytes. 0x42 announces
                // 66 bytes, so kGameLinkRejection must be exactly that long.
                std::string frame("\0\0\0\x42", 4);
                frame += kGameLinkRejection;
                (void)write_all(connection.get(), frame, Clock::now() + limits.rejection);
            }
            ::shutdown(connection.get(), SHUT_RDWR);
            // A stop that came while the connection was served ends the server after it.
            if (stop_event->signalled()) return;
        }
    }

    // The server thread is joined first, since it may still add to `requests`. It is ended by an
    // event, so one must have been signalled before. Then the destructor waits for every handler
    // to return, and a handler that ignores its signal holds it up.
    ~Server() {
        if (thread.joinable()) thread.join();
        socket.release();
        std::lock_guard lock(requests_mutex);
        // Every request still waiting is given up first, so that they all end together.
        for (auto& request : requests) request.abandoned.request_cancel();
        for (auto& request : requests) request.thread.join();
    }
};

GameResult<std::unique_ptr<GameAuthPipe>> GameAuthPipe::create(std::string server_id,
                                                               std::vector<GameServerAddress> addresses,
                                                               GameLinkHandler handler, GameLinkLimits limits,
                                                               const SocketPlaces& places) {
    auto socket_path = LinkSocketPath::create(places);
    if (!socket_path) return fail(socket_path.error());

    // From here on a failed step simply returns: ~Server cleans up, and it copes with a thread
    // that was never started.
    auto server = std::make_unique<Server>(std::move(*socket_path));
    server->server_id = std::move(server_id);
    server->addresses = std::move(addresses);
    server->handler = std::move(handler);
    server->limits = limits;
    server->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!server->listener) return fail(os_error(errno));
    auto stop_event = platform::WakeEvent::create();
    if (!stop_event) return fail(os_error(stop_event.error().value()));
    auto abort_event = platform::WakeEvent::create();
    if (!abort_event) return fail(os_error(abort_event.error().value()));
    server->stop_event = std::move(*stop_event);
    server->abort_event = std::move(*abort_event);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, server->path.c_str(), server->path.size() + 1);
    // bind refuses an existing path: the launcher never takes over a socket it did not make.
    if (::bind(server->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, as disown_socket may change errno. The path belongs to someone else after a
        // failed bind, so the cleanup must not treat it as ours.
        const int error = errno;
        server->socket.disown_socket();
        return fail(os_error(error));
    }
    if (::listen(server->listener.get(), 16) != 0) return fail(os_error(errno));
    // The raw pointer stays good when the unique_ptr moves on, because the Server itself does not
    // move and ~Server joins the thread.
    Server* running = server.get();
    // Started last, since run() uses the listener, the events and the handler at once.
    auto thread = platform::start_thread([running] { running->run(); });
    if (!thread) return fail(io_error_to_game_error(thread.error()));
    server->thread = std::move(*thread);
    return std::unique_ptr<GameAuthPipe>(new GameAuthPipe(std::move(server)));
}

GameAuthPipe::GameAuthPipe(std::unique_ptr<Server> server) : server_(std::move(server)) {}

// Signals the abort, then the member's destruction runs ~Server, which joins. Without the signal
// that join could wait forever on an idle link.
GameAuthPipe::~GameAuthPipe() { server_->abort_event->signal(); }

const std::string& GameAuthPipe::name() const { return server_->path; }

// May be called while the server thread runs; a connection already waiting in serve sees the pid
// within about 10 ms.
void GameAuthPipe::set_client_pid(pid_t pid) { server_->client_pid.exchange(pid); }

// Returns at once without waiting for the thread; the joining is left to the destructor.
void GameAuthPipe::stop() { server_->stop_event->signal(); }

}  // namespace veltra::game
