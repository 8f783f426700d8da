/*
 * Keeps one host's files and routes behind a single mutex and hands out copies, so a caller can
 * send bytes or run a handler after the lock is released.
 */
#include "devserver/site.h"

namespace veltra::devserver {

void Site::put_file(const std::string& path, std::string bytes, std::string content_type,
                    Traffic traffic) {
    // The bytes are shared and constant: a response still holding the old File keeps its content
    // alive when the path is replaced or removed.
    File file{std::make_shared<const std::string>(std::move(bytes)), std::move(content_type),
              traffic};
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

void Site::remove_file(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

std::optional<File> Site::file(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

void Site::handle(std::string method, const std::string& pattern, Handler handler,
                  Traffic traffic) {
    // Compiled before locking; a malformed pattern throws std::regex_error and leaves the routes
    // as they were.
    Pattern route{std::move(method),
                  std::regex(pattern, std::regex::ECMAScript),
                  {std::move(handler), traffic}};
    std::lock_guard lock(mutex_);
    routes_.push_back(std::move(route));
}

// `matches` keeps iterators into `path`, so the caller's string must outlive it.
std::optional<Route> Site::find_route(const std::string& method, const std::string& path,
                                      std::smatch& matches) const {
    std::lock_guard lock(mutex_);
    // HEAD is answered by the GET handler; the server leaves out the body.
    const std::string& wanted = method == "HEAD" ? std::string("GET") : method;
    for (const Pattern& route : routes_) {
        if (route.method == wanted && std::regex_match(path, matches, route.pattern)) {
            return route.route;
        }
    }
    return std::nullopt;
}

}  // namespace veltra::devserver
