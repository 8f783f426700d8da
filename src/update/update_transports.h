#pragma once
// The two transports of the update repository: `NetworkTransport` (HTTPS, confined to the
// repository address, size-capped, no redirects) and `SnapshotTransport` (the metadata saved
// in a transaction folder, for the updater's offline check).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/curl_hook.h"
#include "update/tuf_transport.h"

namespace veltra::update {

/// Metadata paths (".json") are capped at 512 KiB, everything else (targets) at 160 MiB.
inline constexpr std::uint64_t kMetadataCapBytes = 524'288;
inline constexpr std::uint64_t kTargetCapBytes = 167'772'160;

struct NetworkSettings {
    std::chrono::milliseconds connect_timeout{7'000};
    /// One whole request: connection, headers and body.
    std::chrono::milliseconds request_timeout{90'000};
    /// The end of the whole load (several requests); a transfer still running then stops
    /// with "deadline has elapsed".
    std::optional<std::chrono::steady_clock::time_point> deadline;
    /// Set when the launcher shuts down: a running transfer stops within a moment.
    const std::atomic<bool>* stop = nullptr;
    /// The tests' seam (host mapping, test CA); empty in production.
    CurlHandleHook hook;
};

class NetworkTransport : public TufTransport {
public:
    /// `repository_url` ends with "/" (`update_source`).
    NetworkTransport(std::string repository_url, NetworkSettings settings);
    [[nodiscard]] Result<void, FetchError> fetch(const std::string& url, const ChunkSink& sink) override;

    /// Later fetches end by this instant instead (none: only each request's own limit).
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        settings_.deadline = deadline;
        stopped_by_deadline_ = false;
    }
    /// Whether the deadline stopped a fetch since it was set: the work that set it then ends
    /// with "deadline has elapsed", whatever error that fetch became on the way up.
    [[nodiscard]] bool stopped_by_deadline() const { return stopped_by_deadline_; }

private:
    std::string repository_url_;
    NetworkSettings settings_;
    bool stopped_by_deadline_ = false;
};

class SnapshotTransport : public TufTransport {
public:
    explicit SnapshotTransport(std::filesystem::path dir) : dir_(std::move(dir)) {}
    /// Serves the file named by the URL's last segment ("3.snapshot.json"; letters, digits,
    /// ".", "-", "_", ending in ".json") from the folder as one chunk; never a target.
    [[nodiscard]] Result<void, FetchError> fetch(const std::string& url, const ChunkSink& sink) override;

private:
    std::filesystem::path dir_;
};

}  // namespace veltra::update
