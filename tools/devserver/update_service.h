#pragma once
// The world's update repository at <update base>/updates/beta/: metadata/ and targets/,
// generated at start from the committed test keys (roots 1 to 3). The launcher target is a
// launcher executable with its release marker rewritten to 0.2.0 (the devserver program's
// --update-launcher), or a small stand-in that carries the marker. Tests publish
// other repository states, forged files or an installer target through the service object.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devserver/service.h"
#include "devserver/update_repository.h"

namespace veltra::devserver {

/// The path of the repository on the update host.
inline constexpr const char* kUpdateRepositoryPath = "/updates/beta/";

/// The launcher's custom release object of a target of `version`.
[[nodiscard]] nlohmann::json launcher_release_json(const std::string& version);

/// The release marker a launcher executable reads its own version from: the text at the start
/// of its marker section (`update::kReleaseMarkerSection`), up to its NUL. Empty for a file
/// without that section. Copies of the text elsewhere (in debug information) are no marker.
[[nodiscard]] std::string release_marker_in(std::string_view executable);

/// `bytes` with the release marker of `from` in its marker section replaced by that of `to`
/// (same length only); unchanged when that section does not hold the marker of `from`.
[[nodiscard]] std::string rewrite_release_marker(std::string bytes, const std::string& from, const std::string& to);

class UpdateService final : public Service {
public:
    /// `launcher`: the executable to publish as 0.2.0; empty or missing: the stand-in.
    explicit UpdateService(std::filesystem::path launcher = {});
    [[nodiscard]] std::string_view name() const override { return "update"; }
    Result<void, std::string> install(Server& server, const ServiceContext& context) override;

    /// The host of the update base address.
    [[nodiscard]] static std::string host();
    /// The repository address ("https://<host>/updates/beta/").
    [[nodiscard]] static std::string repository_url();

    /// The options the world starts with (expiry from now, the launcher target of 0.2.0,
    /// timestamp, snapshot and targets versions numbered by the start time in seconds).
    [[nodiscard]] UpdateRepositoryOptions default_options() const;
    /// Serves the files of `options` (earlier files of other names stay).
    void publish(const UpdateRepositoryOptions& options);
    /// Serves `bytes` at `relative` below the repository ("metadata/timestamp.json").
    void put(const std::string& relative, std::string bytes);
    void remove(const std::string& relative);
    [[nodiscard]] const UpdateKeys& keys() const { return *keys_; }

private:
    Server* server_ = nullptr;
    std::unique_ptr<UpdateKeys> keys_;
    std::filesystem::path launcher_;
    std::string launcher_bytes_;
    std::uint64_t started_ = 1;
};

}  // namespace veltra::devserver
