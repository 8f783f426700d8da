#pragma once
// The local world: one HTTPS server on loopback that stands in for every outside service,
// with its own CA, routing by host name, range requests, injected faults and counters.

#include "devserver/fault.h"
#include "devserver/service.h"
#include "devserver/site.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltra::devserver {

/// One request as the world saw it.
struct RequestRecord {
    std::string host;
    std::string method;
    std::string path;
    std::string range;  ///< the Range header, empty when none
    int status = 0;
    /// That of the file or route that answered; `Read` when none did.
    Traffic traffic = Traffic::Read;
};

struct ServerOptions {
    /// 0 picks a free port; see `Server::port()`.
    std::uint16_t port = 0;
    std::string listen_address = "127.0.0.1";
    /// Where `start()` writes the CA certificate (PEM); empty writes nothing.
    std::filesystem::path ca_out;
    /// Passed to the services; empty keeps their state in memory.
    std::filesystem::path state_dir;
    /// Install every registered service (services.cpp) at start.
    bool install_services = true;
    /// Host names served besides the built-in list (for tests).
    std::vector<std::string> extra_hosts;
    /// Passed to the services (`ServiceContext::game_asset_objects`).
    std::optional<std::size_t> game_asset_objects;
    /// Receives every answered request and its log line ("GET https://host/path bytes=0-9 ->
    /// 206"), on the server thread that answered it; unset, requests are not logged.
    std::function<void(const RequestRecord& request, std::string_view line)> log_request;
    /// Receives log lines; empty writes them to standard error.
    std::function<void(std::string_view)> log;
};

/// The world's server. Construct, optionally add services, files, handlers and faults,
/// then `start()`. Sites, files, handlers, faults and counters may be changed and read from
/// any thread while it runs. Destruction stops it.
class Server {
public:
    explicit Server(ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Adds a service to install at start (besides the registered ones).
    void add_service(std::unique_ptr<Service> service);

    /// The first installed service of that name ("account", …); null before `start()` or
    /// when there is none.
    [[nodiscard]] Service* find_service(std::string_view name) const;

    /// The site of a host name (lower case, no port), created on first use. A site made
    /// after `start()` is served but not covered by the certificate.
    Site& site(std::string_view host);

    /// Installs the services, generates the CA and the server certificate for every host,
    /// writes the CA, binds and starts serving. Returns once the port accepts connections.
    Result<void, std::string> start();

    /// Stops serving and waits for the server threads (slow bodies end at once; an idle
    /// kept-alive connection ends within a second). Safe to call more than once.
    void stop();

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& ca_pem() const { return ca_pem_; }
    /// Every host name the certificate covers, sorted: the built-in list, the extra hosts
    /// and every site made before start.
    [[nodiscard]] std::vector<std::string> hosts() const;

    /// Injects a fault into answers for `path` on `host` ("" for every host). Replaces an
    /// earlier fault for the same host and path.
    void set_fault(const std::string& host, const std::string& path, Fault fault);
    void clear_faults();

    /// Requests answered for a host (all hosts when empty), optionally only for one path.
    [[nodiscard]] std::uint64_t request_count(std::string_view host = {}, std::string_view path = {}) const;
    /// TLS handshakes completed for a host name (SNI; all when empty).
    [[nodiscard]] std::uint64_t connection_count(std::string_view host = {}) const;
    [[nodiscard]] std::vector<RequestRecord> request_log() const;
    void reset_counters();

    void log(std::string_view line) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::string ca_pem_;
};

/// Lower case, without a trailing ":port".
std::string normalize_host(std::string_view host);

}  // namespace veltra::devserver
