/*
 * Prepares the settings for a TUF load and runs it over one of two transports, the network or a
 * folder of saved metadata. Both loaders take their settings from repository_settings, so the
 * root, addresses, store and clock are set up alike; they differ in where the bytes come from and
 * in the deadline.
 */
#include "update/update_repository.h"

#include <ctime>

#include "support/url.h"
#include "update/trusted_root.h"

namespace veltra::update {

Result<TufSettings, std::string> repository_settings(const std::string& repository_url,
                                                     const std::filesystem::path& store) {
    std::error_code error;
    // A folder that already exists is no error, so the error code is tested and not the returned
    // bool.
    std::filesystem::create_directories(store, error);
    if (error) return fail(error.message());
    auto repository = Url::parse(repository_url);
    if (!repository) return fail(std::move(repository.error()));
    // Joining replaces whatever follows the last slash: a base path /repo/ gives /repo/metadata/,
    // but /repo gives /metadata/.
    auto metadata = Url::parse("metadata/", &*repository);
    if (!metadata) return fail(std::move(metadata.error()));
    auto targets = Url::parse("targets/", &*repository);
    if (!targets) return fail(std::move(targets.error()));
    TufSettings settings;
    settings.trusted_root = std::string(trusted_root());
    settings.metadata_base = metadata->href();
    settings.targets_base = targets->href();
    settings.store = store;
    // Read anew at each call, in seconds.
    settings.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    return settings;
}

Result<LoadedRepository, std::string> fetch_repository(const std::string& repository_url,
                                                       const std::filesystem::path& store, NetworkSettings network) {
    // Set before the settings move into the transport, so preparing the store counts against it
    // too.
    if (!network.deadline) network.deadline = std::chrono::steady_clock::now() + kRepositoryLoadDeadline;
    auto transport = std::make_shared<NetworkTransport>(repository_url, std::move(network));
    auto settings = repository_settings(repository_url, store);
    if (!settings) return fail(std::move(settings.error()));
    auto loaded = load_tuf_repository(*settings, transport);
    // Asked before the loader's own error is passed on, which would otherwise hide that time ran
    // out.
    if (!loaded && transport->stopped_by_deadline()) return fail(std::string(kDeadlineElapsed));
    if (!loaded) return fail(std::move(loaded.error()));
    // The target reads that follow have limits of their own (each request's time limit).
    transport->set_deadline(std::nullopt);
    return LoadedRepository{std::move(*loaded), transport};
}

Result<LoadedRepository, std::string> load_saved_repository(const std::string& repository_url,
                                                            const std::filesystem::path& store,
                                                            const std::filesystem::path& saved_dir) {
    auto settings = repository_settings(repository_url, store);
    if (!settings) return fail(std::move(settings.error()));
    auto loaded = load_tuf_repository(*settings, std::make_shared<SnapshotTransport>(saved_dir));
    if (!loaded) return fail(std::move(loaded.error()));
    // Without a network transport here, callers must check `network` before using it.
    return LoadedRepository{std::move(*loaded), nullptr};
}

}  // namespace veltra::update
