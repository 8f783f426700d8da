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

/// What the requests for a file or a route are to the world's terminal (world_log.h).
enum class Traffic {
    /// Read by the launcher on its own, again and again (manifests, news, catalogs, pictures,
    /// update metadata, profiles): the terminal shows it only when it fails.
    Read,
    /// One of the files that come in numbers while a person waits (the game's files, libraries
    /// and assets, pack files, Java, add-on files, update targets): summed up.
    Download,
    /// Asked for to learn whether it is there: its 404 is an answer, not a failure.
    Probe,
};

/// A file served as it is, with range requests.
struct File {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;
    Traffic traffic = Traffic::Read;
};

/// A request handler and what its requests are to the terminal.
struct Route {
    Handler handler;
    Traffic traffic = Traffic::Read;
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
                  std::string content_type = "application/octet-stream",
                  Traffic traffic = Traffic::Read);
    /// `put_file` of one of the files a person waits for (`Traffic::Download`).
    void put_download(const std::string& path, std::string bytes,
                      std::string content_type = "application/octet-stream") {
        put_file(path, std::move(bytes), std::move(content_type), Traffic::Download);
    }
    void remove_file(const std::string& path);
    [[nodiscard]] std::optional<File> file(const std::string& path) const;

    /// Adds a handler for a method ("GET", "POST", "PUT", "DELETE", "PATCH") and a path
    /// pattern (ECMAScript regex matching the whole path, without the query). Files are
    /// looked up before handlers; handlers in the order they were added.
    void handle(std::string method, const std::string& pattern, Handler handler,
                Traffic traffic = Traffic::Read);
    void get(const std::string& pattern, Handler handler, Traffic traffic = Traffic::Read) {
        handle("GET", pattern, std::move(handler), traffic);
    }
    void post(const std::string& pattern, Handler handler) { handle("POST", pattern, std::move(handler)); }

    /// The route of a request, with the pattern's groups written into `matches`.
    [[nodiscard]] std::optional<Route> find_route(const std::string& method,
                                                  const std::string& path,
                                                  std::smatch& matches) const;

private:
    struct Pattern {
        std::string method;
        std::regex pattern;
        Route route;
    };

    std::string host_;
    mutable std::mutex mutex_;
    std::map<std::string, File, std::less<>> files_;
    std::vector<Pattern> routes_;
};

}  // namespace veltra::devserver
