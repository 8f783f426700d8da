#pragma once
// The accepted release fetched from the signed repository into a new transaction folder:
// every byte checked against the offer's length and SHA-256 while it is written, the
// verified metadata saved beside it for the updater, then the staged files checked as
// executables.

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/result.h"
#include "update/release_check.h"
#include "update/tuf_client.h"
#include "update/update_layout.h"
#include "update/update_repository.h"

namespace veltra::update {

/// Saving the metadata snapshot after the targets must end within this.
inline constexpr std::chrono::milliseconds kMetadataSnapshotDeadline{45'000};

/// Download progress, 0 to 1 over all files of the release, about ten reports a second and
/// always the last one of each file.
class ProgressSink {
public:
    explicit ProgressSink(std::function<void(float)> send)
        : send_(std::move(send)), last_(std::chrono::steady_clock::now() - std::chrono::seconds(1)) {}
    /// `received` of a file's `length` bytes, after `before` bytes of earlier files, of
    /// `total` in all: sent when the file is complete or 100 ms after the last report.
    void report(std::uint64_t received, std::uint64_t length, std::uint64_t before, std::uint64_t total);

private:
    std::function<void(float)> send_;
    std::chrono::steady_clock::time_point last_;
};

/// Fetches the launcher target into payload.exe (and, for an offer with a package part, the
/// installer into setup.exe), new files; then the metadata the load verified into `metadata`,
/// within `snapshot_limit` (passed first: `kDeadlineElapsed`).
[[nodiscard]] Result<void, std::string> download_release(
    const LoadedRepository& repository, const UpdateOffer& offer,
    const UpdateTransaction& transaction, ProgressSink& progress,
    std::chrono::milliseconds snapshot_limit = kMetadataSnapshotDeadline);

/// `download_release`, then `verify_staged_files`.
[[nodiscard]] Result<void, std::string> download_and_verify(
    const LoadedRepository& repository, const UpdateOffer& offer,
    const UpdateTransaction& transaction, std::function<void(float)> progress,
    std::chrono::milliseconds snapshot_limit = kMetadataSnapshotDeadline);

/// payload.exe must be the offered release (and setup.exe its installer).
[[nodiscard]] Result<void, std::string> verify_staged_files(const UpdateTransaction& transaction,
                                                            const UpdateOffer& offer);

}  // namespace veltra::update
