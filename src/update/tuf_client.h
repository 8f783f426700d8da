#pragma once
// The update repository client: the TUF client workflow (root chain, timestamp, snapshot,
// targets, consistent snapshots) from a trusted root, with a local store of what it
// accepted, and verified reads of the listed targets.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/result.h"
#include "update/tuf_metadata.h"
#include "update/tuf_transport.h"

namespace veltra::update {

struct TufLimits {
    std::uint64_t root_max_bytes = 524'288;
    std::uint64_t timestamp_max_bytes = 524'288;
    /// Used when the timestamp lists no length for the snapshot.
    std::uint64_t snapshot_max_bytes = 524'288;
    /// Used when the snapshot lists no length for the targets.
    std::uint64_t targets_max_bytes = 524'288;
    /// Newer root versions followed in one load; a repository with more fails.
    std::uint64_t max_root_rotations = 64;
};

struct TufSettings {
    /// The built-in trusted root (canonical JSON bytes).
    std::string trusted_root;
    /// Absolute bases ending in "/": the repository address joined with "metadata/" and
    /// "targets/".
    std::string metadata_base;
    std::string targets_base;
    /// The client's own store (`tuf` of the channel folder): the newest verified root of
    /// every version, the last accepted timestamp, snapshot and targets, and the latest
    /// known time. Only this client writes it.
    std::filesystem::path store;
    TufLimits limits;
    /// The clock, in seconds since the epoch (UTC).
    std::function<std::int64_t()> now;
};

namespace detail {
class TufLoader;
}

/// What ended a target read, where the reader may judge the bytes by its own rules.
enum class TargetFault {
    /// More bytes came than the signed length; the chunk that crossed it was not handed on.
    Longer,
    /// The stream ended before the signed length.
    Shorter,
    /// Anything else: the name, the digest, the transport, the reader's stop.
    Other,
};

struct TargetError {
    TargetFault fault = TargetFault::Other;
    std::string text;
};

/// A loaded, verified repository. Keeps its transport for the target reads.
class TufRepository {
public:
    [[nodiscard]] std::uint64_t root_version() const { return root_.document.version; }
    /// The signed target of that name, or nothing when the targets do not list it.
    [[nodiscard]] const TargetInfo* find_target(const std::string& name) const;

    /// Reads the listed target `name` through the transport: chunks reach `sink` as they
    /// arrive; the read stops with an error at the first byte beyond the signed length, and
    /// at the end the length and the SHA-256 must be the signed ones.
    [[nodiscard]] Result<void, TargetError> read_target(const std::string& name,
                                                        const ChunkSink& sink) const;

    /// Writes the metadata this load verified, byte for byte, into `folder` (which must exist)
    /// under the names the client reads them by: every root version from the built-in one
    /// (version 1) to the trusted one, "timestamp.json", and the snapshot and targets it
    /// trusts. Nothing is fetched: what the repository published since the load is not what
    /// the offer was checked against. Roots older than the one the load started from come
    /// from the store, each verified by the one before it. Each file is written whole; the
    /// first failure ends it (what was written stays), and so does `deadline` passing before
    /// the last file is written (`kDeadlineElapsed`).
    [[nodiscard]] Result<void, std::string> save_metadata(
        const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline) const;

private:
    friend class detail::TufLoader;
    /// Every root from the built-in one to the trusted one, each verified by the one before.
    [[nodiscard]] Result<std::map<std::uint64_t, std::string>, std::string> verified_root_chain()
        const;

    std::shared_ptr<TufTransport> transport_;
    std::string targets_base_;
    std::filesystem::path store_;
    std::uint64_t first_root_version_ = 1;  // the built-in root's
    std::map<std::uint64_t, std::string> root_chain_;  // version, bytes: the roots the load held
    RootMetadata root_;
    TimestampMetadata timestamp_;
    SnapshotMetadata snapshot_;
    TargetsMetadata targets_;
};

/// Loads the repository: starts from the newest root in the store (the built-in one when the
/// store has none newer), walks the newer root versions, then reads and verifies timestamp,
/// snapshot and targets, refusing rollbacks against the store, expired metadata and a clock
/// behind the latest known time; stores what it accepted. Errors are the client's own texts.
[[nodiscard]] Result<TufRepository, std::string> load_tuf_repository(const TufSettings& settings,
                                                                     std::shared_ptr<TufTransport> transport);

}  // namespace veltra::update
