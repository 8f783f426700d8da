#pragma once
// The two ways the launcher loads its update repository: over the network with a deadline
// (the update check and the install thread), or offline from the metadata a download saved
// (the updater).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/result.h"
#include "update/tuf_client.h"
#include "update/update_transports.h"

namespace veltra::update {

/// The whole network load must end within this.
inline constexpr std::chrono::seconds kRepositoryLoadDeadline{25};

/// A loaded repository and the transport its targets are read through.
struct LoadedRepository {
    TufRepository repository;
    std::shared_ptr<NetworkTransport> network;  // null for a saved repository
};

/// The client's settings for `repository_url` with the built-in root and the system clock:
/// the store folder created first (its failure: the system's error), then the two bases
/// joined to the address by the URL standard (a failure: the parser's error).
[[nodiscard]] Result<TufSettings, std::string> repository_settings(
    const std::string& repository_url, const std::filesystem::path& store);

/// Loads over HTTPS. `network.deadline` unset: now + `kRepositoryLoadDeadline`; when the
/// deadline stops the load the error is `kDeadlineElapsed`.
[[nodiscard]] Result<LoadedRepository, std::string> fetch_repository(const std::string& repository_url,
                                                                     const std::filesystem::path& store,
                                                                     NetworkSettings network);

/// Loads the metadata saved in `saved_dir` (a transaction's `metadata`) without the network.
[[nodiscard]] Result<LoadedRepository, std::string> load_saved_repository(const std::string& repository_url,
                                                                          const std::filesystem::path& store,
                                                                          const std::filesystem::path& saved_dir);

}  // namespace veltra::update
