/*
 * Serves many host names over HTTPS from one port, choosing the site by the Host header. Starting
 * claims the state folder, installs the services, gathers the host names they and the options
 * bring, issues certificates for those names and only then listens, so services have to be added
 * beforehand. Each request takes a pending fault if one matches, is answered from a file or a
 * route, and is then logged and recorded. Worker threads and callers share the sites, faults and
 * counters under one mutex. Stopping wakes delayed answers before it waits for the listener.
 */
#include "devserver/server.h"

#include "devserver/body.h"
#include "devserver/certificates.h"
#include "devserver/host_list.h"
#include "devserver/state_file.h"
#include "platform/file_lock.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>

namespace veltra::devserver {
namespace {

// httplib keeps a pool thread on a connection while it stays open, so this bounds the connections
// served at once.
constexpr std::size_t kWorkerThreads = 32;

// The static reserves the slot once per process, on first use; servers share its number, while
// each TLS context keeps its own pointer in it.
int ssl_ex_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// This slot belongs to a single connection, not to the context, and marks it as counted.
int ssl_counted_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

/// Makes the state folder this world's alone: an exclusive lock on `world.lock` in it, which
/// holds the process id of its world for the refusal another world gets. The kernel drops
/// the lock when the world's process ends, however it ends.
Result<platform::FileLock, std::string> claim_state_dir(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / "world.lock";
    // Opened without O_TRUNC: the file may belong to a running world, whose process id is needed
    // for the refusal below.
    auto opened = open_state_file(dir, "world.lock", O_RDWR | O_CREAT);
    if (!opened) {
        return fail("the lock of the state folder " + file.string() + " " +
                    opened.error().following(file) + "; move it away to start the world");
    }
    auto lock = platform::FileLock::try_lock(std::move(**opened), file);
    if (!lock && platform::is_lock_busy(lock.error())) {
        auto held = read_state_file(dir, "world.lock", 64);
        // Only the first line counts, so "4711\n" yields "4711". An empty or unreadable file
        // yields no holder, which is what another world sees between the locking and the writing
        // of the id.
        const std::string holder = held && *held ? (*held)->substr(0, (*held)->find('\n')) : std::string();
        return fail("the state folder " + dir.string() + " belongs to another world, " +
                    (holder.empty() ? std::string("still starting") : "running as process " + holder) +
                    "; stop that world or give this one another state folder");
    }
    if (!lock) return fail("could not lock the state folder " + dir.string() + ": " + lock.error().message());
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held. Emptying the file first keeps the id of an earlier,
    // ended world from being reported as the holder.
    if (::ftruncate(lock->fd(), 0) != 0 || ::pwrite(lock->fd(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        return fail("could not write " + file.string());
    }
    return std::move(*lock);
}

}  // namespace

// Turns a host as written by a client into the key used by every map here: "Example.COM.:8443"
// loses its port, is lowercased, then loses one final dot and becomes "example.com". The port has
// to go first, or the dot would not be last. An empty host stays empty.
std::string normalize_host(std::string_view host) {
    std::string result(host);
    if (!result.empty() && result.front() == '[') {
        // The colons inside an IPv6 literal are not port separators: "[::1]:443" is cut after the
        // bracket to "[::1]".
        auto close = result.find(']');
        if (close != std::string::npos) result.resize(close + 1);
    } else if (auto colon = result.rfind(':'); colon != std::string::npos) {
        result.resize(colon);
    }
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

struct Server::Impl {
    ServerOptions options;
    std::vector<std::unique_ptr<Service>> services;
    // Handed to each body that is sent as well as used by delayed answers, so one request to stop
    // reaches them all.
    std::shared_ptr<StopState> stop_state = std::make_shared<StopState>();

    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, std::unique_ptr<Site>, std::less<>> sites;
    // Keyed by host and exact path; an empty host stands for every host.
    std::map<std::pair<std::string, std::string>, Fault> faults;
    std::map<std::string, std::uint64_t, std::less<>> connections;
    // Gains one entry per request and shrinks only when the counters are reset.
    std::vector<RequestRecord> requests;
    std::vector<std::string> hosts;

    std::unique_ptr<httplib::SSLServer> http;
    std::thread listener;
    bool stopped = false;
    /// Held from start to destruction when there is a state folder.
    std::optional<platform::FileLock> state_lock;

    // The pointer is used after the mutex is released. That holds because no code here removes a
    // site and each one sits in its own allocation.
    Site* find_site(const std::string& host) {
        std::lock_guard lock(mutex);
        auto it = sites.find(host);
        return it == sites.end() ? nullptr : it->second.get();
    }

    // A fault for the exact host goes before one for every host. A positive count is used up: with
    // 2, two requests get the fault and the second removes it. A count of zero or less is not
    // decremented, so that fault stays until cleared or replaced.
    std::optional<Fault> take_fault(const std::string& host, const std::string& path) {
        std::lock_guard lock(mutex);
        for (const std::string& key_host : {host, std::string()}) {
            auto it = faults.find({key_host, path});
            if (it == faults.end()) continue;
            // Copied before the countdown, since the erase destroys the stored fault.
            Fault fault = it->second;
            if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
            return fault;
        }
        return std::nullopt;
    }

    void count_connection(const std::string& host) {
        std::lock_guard lock(mutex);
        ++connections[host];
    }

    /// Sets `record.traffic` to that of the file or route that answers.
    void answer(httplib::Request& request, httplib::Response& response, RequestRecord& record,
                const std::optional<Fault>& fault);
    void dispatch(const httplib::Request& request, httplib::Response& response);
};

// The order decides the answer: an injected delay or status comes before any check of the host,
// then a missing host gives 400 and an unknown one 421. For GET and HEAD a file wins over a route
// with the same path; other methods go straight to the routes.
void Server::Impl::answer(httplib::Request& request, httplib::Response& response,
                          RequestRecord& record, const std::optional<Fault>& fault) {
    const std::string& host = record.host;
    const std::string& range_header = record.range;
    // A wait that reports false ends the request with a bare 503, and nothing below runs.
    if (fault && fault->response_delay.count() > 0 && !stop_state->wait_for(fault->response_delay)) {
        response.status = 503;
        return;
    }
    auto text = [&](int status, std::string body) {
        response.status = status;
        // The added newline is part of the length: "not found" is sent as 10 bytes. The body is
        // copied, not moved, so its size can be read whichever argument is evaluated first.
        send_body(response, std::make_shared<const std::string>(body + "\n"), {0, body.size() + 1},
                  "text/plain; charset=utf-8", fault, stop_state);
    };
    if (fault && fault->status) return text(*fault->status, "injected fault");
    if (host.empty()) return text(400, "no host");
    Site* site = find_site(host);
    if (site == nullptr) return text(421, "no such host in the world: " + host);

    if (request.method == "GET" || request.method == "HEAD") {
        if (std::optional<File> file = site->file(request.path)) {
            record.traffic = file->traffic;
            std::size_t size = file->bytes->size();
            RangeRequest range = parse_range(range_header, size);
            switch (range.kind) {
            case RangeRequest::Kind::Whole:
                response.status = 200;
                return send_body(response, file->bytes, {0, size}, file->content_type, fault, stop_state);
            case RangeRequest::Kind::Part:
                response.status = 206;
                // The last position is inclusive: offset 100 with length 50 gives "bytes 100-149/"
                // and the full size.
                response.set_header("Content-Range", "bytes " + std::to_string(range.range.offset) + "-" +
                                                         std::to_string(range.range.offset + range.range.length - 1) +
                                                         "/" + std::to_string(size));
                return send_body(response, file->bytes, range.range, file->content_type, fault, stop_state);
            case RangeRequest::Kind::Unsatisfiable:
                // With no range to name, the header still tells the client the real size.
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                return text(416, "range not satisfiable");
            }
        }
    }

    std::optional<Route> route = site->find_route(request.method, request.path, request.matches);
    if (!route) return text(404, "not found");
    record.traffic = route->traffic;
    try {
        route->handler(request, response);
    } catch (const std::exception& error) {
        options.log(std::string("handler for ") + host + request.path + " threw: " + error.what());
        // The handler may have set headers or part of a body before it threw; a fresh response
        // drops them. The record keeps the route's traffic, set before the call.
        response = httplib::Response();
        return text(500, "handler failed");
    }
    // Such a body bypasses send_body, so only the delay and status of a fault can affect it.
    if (response.content_provider_) return;  // the handler streams its own body
    // httplib's untouched response carries -1, so a handler that sets no status means success.
    if (response.status == -1) response.status = 200;
    std::string content_type = response.get_header_value("Content-Type");
    // The type is passed to send_body on its own, so it is taken out of the headers here.
    response.headers.erase("Content-Type");
    auto body = std::make_shared<const std::string>(std::move(response.body));
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    response.body.clear();
    send_body(response, body, {0, body->size()}, content_type, fault, stop_state);
}

void Server::Impl::dispatch(const httplib::Request& const_request, httplib::Response& response) {
    // httplib hands handlers its own non-const request object; the world answers ranges
    // itself (with 416 where httplib would not) and fills in the route's pattern groups.
    auto& request = const_cast<httplib::Request&>(const_request);
    request.ranges.clear();
    RequestRecord record{.host = normalize_host(request.get_header_value("Host")),
                         .method = request.method,
                         .path = request.path,
                         .range = request.get_header_value("Range")};
    // The fault is taken before the host is looked up, so a request that ends in 421 or 404 still
    // uses up one of its times.
    answer(request, response, record, take_fault(record.host, request.path));
    record.status = response.status;
    if (options.log_request) {
        options.log_request(record, request.method + " https://" + record.host + request.path +
                                        (record.range.empty() ? "" : " " + record.range) + " -> " +
                                        std::to_string(record.status));
    }
    std::lock_guard lock(mutex);
    requests.push_back(std::move(record));
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
    // With a default in place, the rest of the code can call the log without testing it.
    if (!options.log) {
        options.log = [](std::string_view line) { std::cerr << "devserver: " << line << std::endl; };
    }
    impl_->options = std::move(options);
}

// The listener and its workers use the implementation object, so they have to end before it is
// destroyed.
Server::~Server() { stop(); }

void Server::add_service(std::unique_ptr<Service> service) { impl_->services.push_back(std::move(service)); }

// The server keeps ownership of the result. With duplicate names the first in the list wins; an
// unknown name gives null.
Service* Server::find_service(std::string_view name) const {
    for (const auto& service : impl_->services) {
        if (service->name() == name) return service.get();
    }
    return nullptr;
}

// Creates the site on first use, so spellings that normalize alike share one site. The reference
// stays valid as long as the server, since sites are not removed.
Site& Server::site(std::string_view host) {
    std::string name = normalize_host(host);
    std::lock_guard lock(impl_->mutex);
    auto& slot = impl_->sites[name];
    if (!slot) slot = std::make_unique<Site>(name);
    return *slot;
}

void Server::log(std::string_view line) const { impl_->options.log(line); }

Result<void, std::string> Server::start() {
    Impl& impl = *impl_;
    if (impl.http) return fail(std::string("the world is already started"));
    // A lock kept from an earlier start that failed is reused instead of being claimed again.
    if (!impl.options.state_dir.empty() && !impl.state_lock) {
        auto claimed = claim_state_dir(impl.options.state_dir);
        if (!claimed) return fail(claimed.error());
        impl.state_lock = std::move(*claimed);
    }
    if (impl.options.install_services) {
        // Collected first and inserted as a block: they come before the services added by hand and
        // keep their own order, which inserting one at a time at the front would reverse.
        std::vector<std::unique_ptr<Service>> registered;
        for (ServiceFactory factory : registered_services()) registered.push_back(factory());
        impl.services.insert(impl.services.begin(), std::make_move_iterator(registered.begin()),
                             std::make_move_iterator(registered.end()));
    }
    ServiceContext context{impl.options.state_dir, impl.options.log, VELTRA_DEVSERVER_SOURCE_DIR,
                           impl.options.game_asset_objects};
    for (auto& service : impl.services) {
        if (auto installed = service->install(*this, context); !installed) {
            return fail("service " + std::string(service->name()) + ": " + installed.error());
        }
    }

    // The set sorts the names and drops duplicates. It is filled after the installs because
    // services may have created sites of their own, which also need a certificate.
    std::set<std::string> names;
    for (const std::string& host : builtin_hosts()) names.insert(normalize_host(host));
    for (const std::string& host : impl.options.extra_hosts) names.insert(normalize_host(host));
    {
        std::lock_guard lock(impl.mutex);
        for (const auto& [host, site] : impl.sites) names.insert(host);
        impl.hosts.assign(names.begin(), names.end());
    }
    // Runs after the lock is released, because site() takes the same non-recursive mutex. Hosts
    // without a service get an empty site and so answer 404, not 421.
    for (const std::string& host : impl.hosts) site(host);

    auto certificates = generate_certificates(impl.hosts);
    if (!certificates) return fail(certificates.error());
    ca_pem_ = certificates->ca_pem;
    if (!impl.options.ca_out.empty()) {
        std::ofstream out(impl.options.ca_out, std::ios::binary | std::ios::trunc);
        out << ca_pem_;
        // Closing flushes the file, so the check after it also catches a write that fails late.
        out.close();
        if (!out) return fail("could not write the CA to " + impl.options.ca_out.string());
    }

    impl.http = std::make_unique<httplib::SSLServer>(certificates->server_cert.get(), certificates->server_key.get());
    if (!impl.http->is_valid()) return fail(std::string("could not set up TLS"));
    SSL_CTX* ctx = impl.http->ssl_context();
    // The callback below is a plain function pointer and can capture nothing, so it finds its
    // server through this slot.
    SSL_CTX_set_ex_data(ctx, ssl_ex_index(), &impl);
    SSL_CTX_set_info_callback(ctx, [](const SSL* ssl, int where, int) {
        if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
        // TLS 1.3 reports "done" again after post-handshake messages; count each once.
        auto* mutable_ssl = const_cast<SSL*>(ssl);
        if (SSL_get_ex_data(mutable_ssl, ssl_counted_index()) != nullptr) return;
        // Any non-null value would do as the mark; the connection's own pointer is at hand.
        SSL_set_ex_data(mutable_ssl, ssl_counted_index(), mutable_ssl);
        auto* owner = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ssl_ex_index()));
        // A client that sends no server name is counted under the empty host, which shows up only
        // in the total.
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        if (owner != nullptr) owner->count_connection(normalize_host(name != nullptr ? name : ""));
    });

    // httplib takes ownership of the pool it gets here and deletes it.
    impl.http->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    impl.http->set_keep_alive_max_count(100);
    // Headers and body go out in separate writes: without this, Nagle and delayed ACKs
    // add tens of milliseconds to every small answer.
    impl.http->set_tcp_nodelay(true);
    // An idle connection gives its worker back after a second; otherwise a few idle clients could
    // hold much of the pool.
    impl.http->set_keep_alive_timeout(1);
    impl.http->set_read_timeout(5);
    impl.http->set_write_timeout(5);
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.dispatch(request, response);
    };
    // httplib passes HEAD requests to the GET handlers as well, so HEAD needs no line of its own.
    impl.http->Get(".*", handler);
    impl.http->Post(".*", handler);
    impl.http->Put(".*", handler);
    impl.http->Patch(".*", handler);
    impl.http->Delete(".*", handler);
    impl.http->Options(".*", handler);

    int port = impl.options.port;
    if (port == 0) {
        port = impl.http->bind_to_any_port(impl.options.listen_address);
        if (port < 0) return fail("could not bind to " + impl.options.listen_address);
    } else if (!impl.http->bind_to_port(impl.options.listen_address, port)) {
        return fail("could not bind to " + impl.options.listen_address + ":" + std::to_string(port));
    }
    // Stored after binding, so with a requested port of 0 it holds the one the system picked.
    port_ = static_cast<std::uint16_t>(port);
    impl.listener = std::thread([&impl] { impl.http->listen_after_bind(); });
    // stop() only reaches a server that has entered its accept loop.
    for (int i = 0; i < 5000 && !impl.http->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!impl.http->is_running()) return fail(std::string("the server did not start"));
    impl.options.log("serving " + std::to_string(impl.hosts.size()) + " hosts on " + impl.options.listen_address +
                     ":" + std::to_string(port_));
    return {};
}

// Does nothing before a start has set up the HTTP server, or on a second call. Delayed answers are
// woken first, because the listener returns only after its workers finish, and the join would
// otherwise wait out their delays.
void Server::stop() {
    Impl& impl = *impl_;
    if (!impl.http || impl.stopped) return;
    impl.stopped = true;
    impl.stop_state->request_stop();
    impl.http->stop();
    if (impl.listener.joinable()) impl.listener.join();
}

std::vector<std::string> Server::hosts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->hosts;
}

// Replaces a fault already set for the same host and path, including its remaining count.
void Server::set_fault(const std::string& host, const std::string& path, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[{normalize_host(host), path}] = fault;
}

void Server::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

// An empty host or path matches everything, so two empty arguments count all requests since the
// last reset. A request is included only once its answer has been prepared.
std::uint64_t Server::request_count(std::string_view host, std::string_view path) const {
    std::string name = normalize_host(host);
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::uint64_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const RequestRecord& r) {
        return (name.empty() || r.host == name) && (path.empty() || r.path == path);
    }));
}

// Counts finished TLS handshakes by the name sent in them, not by the Host header: five requests
// over one kept connection add 1 here and 5 to the request count.
std::uint64_t Server::connection_count(std::string_view host) const {
    std::string name = normalize_host(host);
    std::lock_guard lock(impl_->mutex);
    std::uint64_t total = 0;
    for (const auto& [key, count] : impl_->connections) {
        if (name.empty() || key == name) total += count;
    }
    return total;
}

// Returns a copy made under the lock, so later requests do not change it.
std::vector<RequestRecord> Server::request_log() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Both are cleared under one lock; faults stay set. A request still being answered is recorded
// after the reset.
void Server::reset_counters() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    impl_->connections.clear();
}

}  // namespace veltra::devserver
