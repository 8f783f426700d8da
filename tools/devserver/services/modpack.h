#pragma once
// The modpack channel of the content server: manifest.json and the pack files, generated at
// start from a small description (modpack.json beside this file): tiny mod jars, settings
// files with "backup" and "preserve", resource-pack and shader-pack archives and a "server"
// file, in three versions. Tests install their own instance to reach its controls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devserver/service.h"

namespace veltra::devserver {

/// The host of the content server (the build's content base address).
[[nodiscard]] std::string content_server_host();

class ModpackService final : public Service {
public:
    /// `description` empty: modpack.json of the repository.
    explicit ModpackService(std::filesystem::path description = {});

    [[nodiscard]] std::string_view name() const override { return "modpack"; }
    Result<void, std::string> install(Server& server, const ServiceContext& context) override;

    // Controls for tests; any thread, after install.

    /// Publishes a version of the description at `path` ("/manifest.json" unless another
    /// source is tried), after `edit` changed the manifest (another pack_id, another version
    /// label, another address ...). The files of every version stay served.
    void publish(const std::string& version, const std::function<void(nlohmann::ordered_json&)>& edit = {},
                 const std::string& path = "/manifest.json");
    /// The manifest a version would be published with.
    [[nodiscard]] nlohmann::ordered_json manifest(const std::string& version) const;
    /// The bytes of one file of a version, by its path.
    [[nodiscard]] std::string file_bytes(const std::string& version, const std::string& path) const;
    /// Answers every manifest request with `status` (503, 404 ...) until `clear_fault`.
    void fail_manifest(int status, const std::string& path = "/manifest.json");
    void clear_fault(const std::string& path = "/manifest.json");
    /// Manifest requests answered so far at `path`.
    [[nodiscard]] std::uint64_t manifest_requests(const std::string& path = "/manifest.json") const;
    /// "https://<content host>" + path.
    [[nodiscard]] std::string address(const std::string& path = "/manifest.json") const;

private:
    struct GeneratedFile {
        nlohmann::ordered_json entry;  ///< the manifest's file entry
        std::string bytes;
    };
    std::filesystem::path description_;
    Server* server_ = nullptr;
    std::string host_;
    nlohmann::ordered_json head_;  ///< format, pack_id, minecraft, neoforge, min_launcher
    std::map<std::string, std::vector<GeneratedFile>> versions_;
    mutable std::mutex mutex_;
};

}  // namespace veltra::devserver
