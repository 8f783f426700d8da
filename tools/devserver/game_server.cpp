/*
 * Runs a TCP server that admits clients by a line-based handshake and afterwards just holds their
 * connections. One thread accepts, and each connection gets its own thread: serve() sends a
 * CHALLENGE, reads the PROOF, has the account service check it, agrees on a key by X25519 and
 * answers with a sealed welcome. play() records the outcome and reads until the client leaves. The
 * mutex guards the lists of threads, descriptors and outcomes that these threads share with stop()
 * and outcomes().
 */
#include "devserver/game_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/base64.h"

namespace veltra::devserver {
namespace {

using nlohmann::json;

// The newline has to arrive within this many bytes, so the longest accepted line has 32767 without
// it.
constexpr std::size_t kLineLimit = 32 * 1024;
constexpr int kReadMillis = 30'000;
// serve() builds its success outcome with this same prefix, and play() tells admitted from refused
// by it; the two must stay alike.
constexpr std::string_view kAdmitted = "admitted ";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::string random_id() {
    unsigned char bytes[32];
    RAND_bytes(bytes, sizeof bytes);
    return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The X.509 (SubjectPublicKeyInfo) encoding of a key's public half: 44 bytes for X25519.
std::string public_key_der(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) return {};
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::optional<std::string> agree(EVP_PKEY* own, std::string_view peer_der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(peer_der.data());
    Pkey peer(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(peer_der.size())));
    if (!peer || EVP_PKEY_get_id(peer.get()) != EVP_PKEY_X25519) return std::nullopt;
    PkeyCtx context(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t length = 0;
    // Deriving into a null buffer just asks for the length; the second call writes the secret.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
        return std::nullopt;
    }
    std::string secret(length, '\0');
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1) return std::nullopt;
    secret.resize(length);
    return secret;
}

// AES-256-GCM with the first nonce of a direction (four zero bytes and a zero counter):
// nonce, ciphertext, tag.
std::string seal_first(std::string_view key, std::string_view message) {
    // The nonce is constant, so a key may seal one message at most; serve() gets a new key for
    // each connection and calls this once. The key must hold 32 bytes, as EVP reads that many
    // without a check.
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    const unsigned char nonce[12] = {};
    std::string out(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::string body(message.size(), '\0');
    unsigned char tag[16];
    int length = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(body.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), nullptr, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) != 1) {
        return {};
    }
    // GCM adds no padding: "welcome Ann" is 11 bytes and gives 12 + 11 + 16 = 39.
    return out + body + std::string(reinterpret_cast<const char*>(tag), sizeof tag);
}

// send may take just part of the text, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that could end the process.
bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> read_line(int fd) {
    std::string line;
    // The deadline is fixed once for the whole line, so a client sending byte by byte cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadMillis);
    while (line.size() < kLineLimit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char c = 0;
        // One byte per recv, so nothing after the newline is taken from the socket. A closed
        // connection, or a shutdown by stop(), gives 0 and ends the read.
        if (::recv(fd, &c, 1, 0) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

}  // namespace

// The padding is dropped: 44 bytes encode to 60 characters with one '=', leaving 59.
// from_base64url puts it back.
std::string base64url(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::string> from_base64url(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        // The standard alphabet's own characters and padding are refused. This has to run before
        // the replacements below, which produce '+' and '/'.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    return base64_decode_to_string(standard);
}

// SHA-256 over a label, the raw secret and the connection id as its base64url text, not decoded.
// The client has to hash the same bytes to get the same key. The direction keeps the keys of the
// two ways apart, and the 32-byte result fits AES-256.
std::string game_channel_key(std::string_view direction, std::string_view secret, std::string_view connection_id) {
    std::string input = "veltra-auth channel " + std::string(direction) + "\n";
    input.append(secret).append(connection_id);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

struct GameServerStandIn::Impl {
    Impl(AccountApiService& service, GameServerOptions settings) : accounts(service), options(std::move(settings)) {}

    // Held by reference, so the service must outlive the server and its threads.
    AccountApiService& accounts;
    GameServerOptions options;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    std::vector<int> open_fds;  // shut down at stop, so no reader waits out its time
    std::vector<std::string> outcomes;

    // One connection, start to end; returns the outcome line.
    std::string serve(int fd) {
        Pkey key;
        {
            PkeyCtx context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
            EVP_PKEY* made = nullptr;
            if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
                return "refused no server key";
            }
            key.reset(made);
        }
        // The ids, the nonce and the server key in the claim come from here, not from the client's
        // reply, so the proof is checked against this connection's challenge.
        AccountApiService::ProofClaim claim;
        claim.server_id = options.server_id;
        claim.connection_id = random_id();
        claim.challenge_id = random_id();
        claim.nonce = random_id();
        claim.server_public_key = base64url(public_key_der(key.get()));
        if (!send_all(fd, "CHALLENGE " + claim.server_id + " " + claim.connection_id + " " + claim.challenge_id + " " +
                              claim.nonce + " " + claim.server_public_key + "\n")) {
            return "refused connection lost";
        }
        auto refuse = [&](const std::string& reason) {
            send_all(fd, "REFUSED " + reason + "\n");
            return "refused " + reason;
        };
        const auto line = read_line(fd);
        if (!line || line->rfind("PROOF ", 0) != 0) return refuse("no proof");
        // 6 is the length of "PROOF ". In PROOF abc {"proof":"x"} the space is at 9, so the key is
        // substr(6, 3) and the JSON starts at 10; later spaces belong to the JSON.
        const auto space = line->find(' ', 6);
        if (space == std::string::npos) return refuse("no proof");
        claim.client_public_key = line->substr(6, space - 6);
        // With exceptions off, bad JSON gives a discarded value, which is not an object. contains
        // comes before operator[], which must not be given a missing key on a const json.
        const json answer = json::parse(line->substr(space + 1), nullptr, false);
        if (!answer.is_object() || !answer.contains("proof") || !answer["proof"].is_string()) {
            return refuse("no proof");
        }
        claim.proof = answer["proof"].get<std::string>();
        const auto identity = accounts.redeem_proof(claim);
        if (!identity) return refuse("unverified proof");
        const auto peer = from_base64url(claim.client_public_key);
        const auto secret = peer ? agree(key.get(), *peer) : std::nullopt;
        if (!secret) return refuse("bad client key");
        const std::string nickname = (*identity)["nickname"].get<std::string>();
        const std::string sealed =
            seal_first(game_channel_key("server to client", *secret, claim.connection_id), "welcome " + nickname);
        if (sealed.empty()) return refuse("sealing failed");
        send_all(fd, "ADMITTED " + nickname + " " + base64url(sealed) + "\n");
        return "admitted " + nickname;
    }

    void log(const std::string& line) const {
        if (options.log) options.log("game server: " + line);
    }

    // One connection: the proof, then the game until the client leaves or the server stops.
    void play(int fd) {
        std::string outcome = serve(fd);
        const bool admitted = outcome.starts_with(kAdmitted);
        log(admitted ? outcome.substr(kAdmitted.size()) + " joined" : outcome);
        {
            std::lock_guard done(mutex);
            // Recorded before the wait below, so outcomes() shows an admission while the client is
            // still connected.
            outcomes.push_back(outcome);
        }
        if (admitted) {
            char ignored[256];
            for (;;) {
                const ssize_t got = ::recv(fd, ignored, sizeof ignored, 0);
                // What the client sends is thrown away. 0 means it left or stop() shut the socket
                // down; an interrupted call is tried again.
                if (got == 0 || (got < 0 && errno != EINTR)) break;
            }
            log(outcome.substr(kAdmitted.size()) + " left");
        }
        std::lock_guard done(mutex);
        // Removal and close share one lock, so stop() cannot shut down a descriptor number the
        // system has already given to something else.
        std::erase(open_fds, fd);
        ::close(fd);
    }

    void accept_loop() {
        while (!stopping) {
            pollfd entry{listener, POLLIN, 0};
            // The 100 ms timeout lets the loop notice stopping even when no connection comes in.
            if (::poll(&entry, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // Listed before its thread starts, so the removal in play() finds the entry.
            open_fds.push_back(fd);
            connections.emplace_back([this, fd] { play(fd); });
        }
    }
};

GameServerStandIn::GameServerStandIn(AccountApiService& accounts, GameServerOptions options)
    : impl_(std::make_unique<Impl>(accounts, std::move(options))) {}

// Destroying a std::thread that is still joinable would terminate the process.
GameServerStandIn::~GameServerStandIn() { stop(); }

Result<void, std::string> GameServerStandIn::start() {
    const bool ipv6 = impl_->options.listen_address.find(':') != std::string::npos;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("game server: socket failed"));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address{};
    // Stays 0 when the address does not parse, which the check before bind treats as a failure.
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(impl_->options.port);
        if (::inet_pton(AF_INET6, impl_->options.listen_address.c_str(), &in6->sin6_addr) != 1) length = 0;
        else length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(impl_->options.port);
        if (::inet_pton(AF_INET, impl_->options.listen_address.c_str(), &in4->sin_addr) != 1) length = 0;
        else length = sizeof *in4;
    }
    if (length == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return fail("game server: cannot listen on " + impl_->options.listen_address + ":" +
                    std::to_string(impl_->options.port));
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Read back from the socket, since with options.port 0 the system picks the port.
    impl_->port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Set before the acceptor starts, as accept_loop reads it without a lock.
    impl_->listener = fd;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    return {};
}

void GameServerStandIn::stop() {
    if (!impl_ || !impl_->acceptor.joinable()) return;
    impl_->stopping = true;
    // Joined first: after this no connection can be added, and the listener is no longer polled
    // when it is closed.
    impl_->acceptor.join();
    ::close(impl_->listener);
    impl_->listener = -1;
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        // shutdown wakes threads blocked in poll or recv; closing is left to each thread in
        // play().
        for (const int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        // The threads are taken out so they can be joined without the lock: play() needs it to
        // finish, so joining under it would deadlock.
        connections.swap(impl_->connections);
    }
    for (auto& connection : connections) connection.join();
}

std::uint16_t GameServerStandIn::port() const { return impl_->port; }

std::vector<std::string> GameServerStandIn::outcomes() const {
    // The caller gets a copy, as connection threads may append at any time.
    std::lock_guard lock(impl_->mutex);
    return impl_->outcomes;
}

}  // namespace veltra::devserver
