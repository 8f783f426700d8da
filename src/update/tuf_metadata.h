#pragma once
// The four kinds of signed update metadata (root, timestamp, snapshot, targets): strict
// readers, the check of a role's signature threshold, and the digests of metadata files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "update/tuf_keys.h"

namespace veltra::update {

/// One signed document: its "signed" object, the canonical bytes the signatures cover, and
/// the fields every kind carries.
struct SignedDocument {
    std::string bytes;  // the file as read
    std::string canonical_signed;
    nlohmann::json signed_value;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> signatures;  // key id, signature
    std::string type;
    std::uint64_t version = 0;
    std::int64_t expires = 0;  // seconds since the epoch, UTC
};

struct TufRole {
    std::vector<std::string> keyids;
    std::uint64_t threshold = 1;
};

struct RootMetadata {
    SignedDocument document;
    bool consistent_snapshot = false;
    std::map<std::string, TufKey> keys;
    std::map<std::string, TufRole> roles;  // root, timestamp, snapshot, targets
};

/// A metadata file as the timestamp or the snapshot lists it.
struct MetaFile {
    std::uint64_t version = 0;
    std::optional<std::uint64_t> length;
    std::map<std::string, std::string> hashes;  // algorithm, lower-case hexadecimal digest
};

struct TimestampMetadata {
    SignedDocument document;
    MetaFile snapshot;
};

struct SnapshotMetadata {
    SignedDocument document;
    std::map<std::string, MetaFile> meta;  // "targets.json" and any delegated roles
};

struct TargetInfo {
    std::uint64_t length = 0;
    std::map<std::string, std::string> hashes;
    nlohmann::json custom;  // null when the target has none
};

struct TargetsMetadata {
    SignedDocument document;
    std::map<std::string, TargetInfo> targets;
};

[[nodiscard]] Result<RootMetadata, std::string> parse_root(std::string_view bytes);
[[nodiscard]] Result<TimestampMetadata, std::string> parse_timestamp(std::string_view bytes);
[[nodiscard]] Result<SnapshotMetadata, std::string> parse_snapshot(std::string_view bytes);
[[nodiscard]] Result<TargetsMetadata, std::string> parse_targets(std::string_view bytes);

/// Succeeds when `document` carries valid signatures of at least the threshold of distinct
/// keys of `role` in `root`. Only key ids the role lists count, each key material once
/// however many ids or signature entries name it.
[[nodiscard]] Result<void, std::string> verify_role(const RootMetadata& root, std::string_view role,
                                                    const SignedDocument& document);

/// Checks `bytes` against a listed length and every listed digest (sha256, sha512); an
/// unknown digest algorithm is an error.
[[nodiscard]] Result<void, std::string> check_meta_file(const MetaFile& listed, std::string_view name,
                                                        std::string_view bytes);

/// "2027-11-20T18:31:53Z" as seconds since the epoch; nothing for any other shape.
[[nodiscard]] std::optional<std::int64_t> parse_tuf_time(std::string_view text);

}  // namespace veltra::update
