#pragma once
// The world's signed update repository (TUF, consistent snapshots), generated from the
// committed test-only keys in update_keys/: roots 1 to 3, timestamp, snapshot and targets.
// Root 2 replaces both root keys and brings an ecdsa timestamp key, root 3 an rsassa-pss
// targets key. Tests use the signing helpers to forge the documents of their attacks.

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace veltra::devserver {

struct SigningKey {
    std::string name;  // file name without ".pem"
    std::shared_ptr<EVP_PKEY> key;
    nlohmann::json public_json;  // {"keytype", "keyval": {"public"}, "scheme"}
    std::string keyid;           // SHA-256 of the canonical public key object
};

class UpdateKeys {
public:
    /// Reads every key of `folder` (update_keys/ of the sources).
    [[nodiscard]] static Result<UpdateKeys, std::string> load(const std::filesystem::path& folder);
    /// The committed keys of the world's sources.
    [[nodiscard]] static Result<UpdateKeys, std::string> load_default();
    [[nodiscard]] const SigningKey& at(const std::string& name) const { return keys_.at(name); }

private:
    std::map<std::string, SigningKey> keys_;
};

/// The signature of `message` under `key` (ed25519; ecdsa P-256 with SHA-256, DER; RSA-PSS
/// with SHA-256 and the largest salt), as hexadecimal digits.
[[nodiscard]] std::string sign_hex(const SigningKey& key, std::string_view message);

/// A signed document (compact JSON): `signed_value` signed, over its canonical bytes, by
/// each of `keys` in order.
[[nodiscard]] std::string sign_document(const nlohmann::json& signed_value,
                                        const std::vector<const SigningKey*>& keys);

/// "2027-11-20T18:31:53Z" for seconds since the epoch.
[[nodiscard]] std::string tuf_time(std::int64_t seconds);

/// How long a root after root 1 stays valid from when the world makes it: ten years, longer
/// than any world lives, so that only a test that asks for it meets an expired root.
inline constexpr std::int64_t kRootLifetime = 10 * 365 * 86400;

/// When root 1, the launcher's built-in trusted root, expires: 2027-11-20T18:31:53Z, the
/// same for every build, so the built-in root is one fixed document. A launcher started
/// later loads only when the repository gives it newer roots that verify.
inline constexpr std::int64_t kRootOneExpires = 1'826'735'513;

/// The unsigned body of root `version` (1, 2 or 3) of the world, expiring at `expires`
/// (seconds since the epoch).
[[nodiscard]] nlohmann::json root_body(const UpdateKeys& keys, int version, std::int64_t expires);
/// Root `version` signed as the world signs it (root 2 by the old and the new root keys).
[[nodiscard]] std::string signed_root(const UpdateKeys& keys, int version, std::int64_t expires);
/// Root 1 as the launcher builds it in and the world publishes it, expiring at
/// `kRootOneExpires`.
[[nodiscard]] std::string signed_root_one(const UpdateKeys& keys);

struct UpdateTargetFile {
    std::string name;
    std::string bytes;
    nlohmann::json custom;  // null: none
    /// Signs another length than the bytes have (tests of the length limits).
    std::optional<std::uint64_t> signed_length;
};

struct UpdateRepositoryOptions {
    int root_versions = 3;
    std::int64_t now = 0;                  // expiry times count from here
    std::int64_t expires_in = 7 * 86400;   // of timestamp, snapshot and targets
    std::int64_t root_expires_in = kRootLifetime;  // of every root after root 1
    std::uint64_t timestamp_version = 1;
    std::uint64_t snapshot_version = 1;
    std::uint64_t targets_version = 1;
    std::vector<UpdateTargetFile> targets;
};

/// The keys of the current (last) root's roles.
struct RoleKeys {
    const SigningKey* timestamp;
    const SigningKey* snapshot;
    const SigningKey* targets;
};
[[nodiscard]] RoleKeys role_keys(const UpdateKeys& keys, int root_version);

/// Every file of the repository by its path below the repository address:
/// "metadata/1.root.json", "metadata/timestamp.json", "metadata/<v>.snapshot.json",
/// "metadata/<v>.targets.json", "targets/<sha256>.<name>".
[[nodiscard]] std::map<std::string, std::string> build_update_repository(const UpdateKeys& keys,
                                                                         const UpdateRepositoryOptions& options);

/// The unsigned bodies the repository is built from, for tests that change one field.
[[nodiscard]] nlohmann::json targets_body(const UpdateRepositoryOptions& options);
[[nodiscard]] nlohmann::json snapshot_body(const UpdateRepositoryOptions& options, const std::string& targets_bytes);
[[nodiscard]] nlohmann::json timestamp_body(const UpdateRepositoryOptions& options, const std::string& snapshot_bytes);

}  // namespace veltra::devserver
