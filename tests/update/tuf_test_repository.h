#pragma once
// A generated update repository served from memory, for the client's tests.

#include <map>
#include <string>
#include <vector>

#include "devserver/update_repository.h"
#include "update/tuf_client.h"

namespace veltra::update::test {

inline constexpr const char* kRepositoryUrl = "https://updates.veltra.example/updates/beta/";
inline constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15
/// When the roots of a repository made at `kNow` expire.
inline constexpr std::int64_t kRootExpires = kNow + devserver::kRootLifetime;

/// Serves files by URL; records every request; delivers in chunks of `chunk_size`.
class MemoryTransport : public TufTransport {
public:
    Result<void, FetchError> fetch(const std::string& url, const ChunkSink& sink) override {
        requests.push_back(url);
        const auto found = files.find(url);
        if (found == files.end()) return fail(FetchError{FetchErrorKind::NotFound, url, {}});
        const std::string& body = found->second;
        for (std::size_t at = 0; at < body.size(); at += chunk_size) {
            if (!sink(std::string_view(body).substr(at, chunk_size))) {
                return fail(FetchError{FetchErrorKind::Other, url, "stopped by the reader"});
            }
        }
        return {};
    }

    /// Puts the repository files (paths below the repository address) in place.
    void publish(const std::map<std::string, std::string>& repository) {
        for (const auto& [path, bytes] : repository) files[std::string(kRepositoryUrl) + path] = bytes;
    }
    void put(const std::string& path, std::string bytes) { files[std::string(kRepositoryUrl) + path] = std::move(bytes); }

    std::map<std::string, std::string> files;
    std::vector<std::string> requests;
    std::size_t chunk_size = 4096;
};

inline const devserver::UpdateKeys& world_keys() {
    static const devserver::UpdateKeys keys = devserver::UpdateKeys::load_default().value();
    return keys;
}

/// The custom object of a launcher target of `version`.
inline nlohmann::json release_json(const std::string& version) {
    return nlohmann::json{{"format", 1},
                          {"version", version},
                          {"channel", "beta"},
                          {"platform", "linux-x64"},
                          {"notes", "Исправлены ошибки.\nНовое окно обновления."}};
}

/// A repository listing the launcher target of `version` (10,000 bytes of `fill`).
inline devserver::UpdateRepositoryOptions repository_options(const std::string& version = "0.2.0", char fill = 'x') {
    devserver::UpdateRepositoryOptions options;
    options.now = kNow;
    options.targets = {{"launcher-linux-x64", std::string(10'000, fill), release_json(version), std::nullopt}};
    return options;
}

}  // namespace veltra::update::test
