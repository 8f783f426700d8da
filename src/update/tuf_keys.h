#pragma once
// Public keys of the signed update metadata and the check of one signature (OpenSSL 3).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace veltra::update {

/// One key of a root's "keys" object. Three schemes are known: "ed25519" (keytype "ed25519",
/// the public key as 64 hexadecimal digits), "ecdsa-sha2-nistp256" (keytype "ecdsa" or
/// "ecdsa-sha2-nistp256", a PEM public key of curve P-256, DER signatures) and
/// "rsassa-pss-sha256" (keytype "rsa", a PEM public key, any salt length).
struct TufKey {
    std::string keytype;
    std::string scheme;
    std::string public_value;

    /// The same key material however it is written (what counts once toward a threshold):
    /// the raw 32 bytes of an ed25519 key, the decoded public key of a PEM. Values that do
    /// not decode compare as text.
    [[nodiscard]] bool same_key(const TufKey& other) const;
};

/// Reads a key object; an unknown scheme, a keytype that does not fit the scheme or a
/// malformed public value is an error.
[[nodiscard]] Result<TufKey, std::string> parse_tuf_key(const nlohmann::json& key);

/// True when `signature` is a valid signature of `message` under `key`. Any fault (a public
/// key OpenSSL cannot read, a wrong curve) is false.
[[nodiscard]] bool verify_tuf_signature(const TufKey& key, std::string_view message,
                                        std::span<const std::uint8_t> signature);

}  // namespace veltra::update
