/*
 * Plays the game's end of the line exchange over a blocking socket. A test reads the challenge
 * line, splits it into words, makes a client key and writes back a PROOF line. When connecting
 * fails, the object still works: reads return an empty line and writes return false.
 */
#include "devserver/game_client.h"

#include "devserver/game_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sstream>

namespace veltra::devserver {

std::string game_server_test_client_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    unsigned char* der = nullptr;
    // A null `der` makes OpenSSL allocate the buffer, hence the OPENSSL_free below.
    const int length = i2d_PUBKEY(key, &der);
    std::string text = base64url(
        std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return text;
}

GameServerTestConnection::GameServerTestConnection(std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit covers one recv, so the wait starts again with each byte of a line.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

GameServerTestConnection::~GameServerTestConnection() {
    ::close(fd_);
}

// Takes one byte at a time, so nothing past the newline is consumed and the next call starts on
// the next line.
std::string GameServerTestConnection::read_line() {
    std::string line;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
}

bool GameServerTestConnection::write_line(const std::string& line) {
    const std::string text = line + "\n";
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::vector<std::string> game_server_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace veltra::devserver
