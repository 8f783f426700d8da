#pragma once
// The desktop's secret store (the Secret Service, through libsecret): small secrets kept
// under a credential name. There is no file fallback: when no Secret Service answers, every
// call fails.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace veltra::platform {

/// Why a secret-store call failed; `detail` is for the diagnostics, never for the player.
struct SecretStoreError {
    std::string detail;
};

/// Reads the secret stored under the credential name; nothing when none is stored. The
/// caller owns (and should wipe) the returned text.
[[nodiscard]] Result<std::optional<std::string>, SecretStoreError> read_secret(std::string_view credential_name);

/// Stores (or replaces) the secret under the credential name in the default collection,
/// with `label` as its visible name.
[[nodiscard]] Result<void, SecretStoreError> write_secret(std::string_view credential_name, std::string_view label,
                                                          std::string_view secret);

/// Deletes the secret stored under the credential name; success when none was stored.
[[nodiscard]] Result<void, SecretStoreError> delete_secret(std::string_view credential_name);

}  // namespace veltra::platform
