#pragma once
// One host of the local world: its in-memory files and its request handlers.

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace veltra::devserver {

/// A request handler. `request.matches` holds the groups of the route's pattern. A handler
/// sets the status and body (`response.set_content`); the server then sends the body with
/// an exact Content-Length and applies any injected fault. Called on server threads,
/// possibly several at once.
using Handler = std::function<void(const httplib::Request& request, httplib::Response& response)>;

/// A file served as it is, with range requests.
struct File {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;
};

/// Routes and files of one host name. Every method may be called at any time, from any
/// thread; handlers added while the server runs take effect for the next request.
class Site {
public:
    explicit Site(std::string host) : host_(std::move(host)) {}

    [[nodiscard]] const std::string& host() const { return host_; }

    /// Serves `bytes` at `path` (starting with '/') for GET and HEAD, with ranges. Replaces
    /// an earlier file at that path.
    void put_file(const std::string& path, std::string bytes,
                  std::string content_type = "application/octet-stream");
    void remove_file(const std::string& path);
    [[nodiscard]] std::optional<File> file(const std::string& path) const;

    /// Adds a handler for a method ("GET", "POST", "PUT", "DELETE", "PATCH") and a path
    /// pattern (ECMAScript regex matching the whole path, without the query). Files are
    /// looked up before handlers; handlers in the order they were added.
    void handle(std::string method, const std::string& pattern, Handler handler);
    void get(const std::string& pattern, Handler handler) { handle("GET", pattern, std::move(handler)); }
    void post(const std::string& pattern, Handler handler) { handle("POST", pattern, std::move(handler)); }

    /// The handler for a request, with the pattern's groups written into `matches`.
    [[nodiscard]] std::optional<Handler> find_handler(const std::string& method, const std::string& path,
                                                      std::smatch& matches) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    std::string host_;
    mutable std::mutex mutex_;
    std::map<std::string, File, std::less<>> files_;
    std::vector<Route> routes_;
};

}  // namespace veltra::devserver
