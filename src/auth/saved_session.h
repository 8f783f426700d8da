#pragma once
// The long-lived part of the session kept in the desktop's secret store: the record `Saved`
// under the credential name of the account server.

#include <optional>
#include <string>
#include <string_view>

#include "auth/error.h"
#include "auth/secret_text.h"

namespace veltra::auth {

/// The stored record. Never holds the access token.
struct Saved {
    std::string server;       ///< the base address text
    SecretText refresh;       ///< the current refresh token
    std::string rotation_id;  ///< sent as `request_id` with the next refresh of this token
    bool pending_logout = false;
};

/// Largest stored record accepted when reading.
inline constexpr std::size_t kMaxSavedBytes = 8192;

/// "VeltraLauncher/session/" followed by the base address text.
[[nodiscard]] std::string credential_target(std::string_view base_text);

/// The stored record, nothing when none is stored, or an error (store unreachable, record
/// too large or malformed).
[[nodiscard]] AuthResult<std::optional<Saved>> load_saved_session(const std::string& target);

/// Stores the record as compact JSON (`server`, `refresh`, `rotation_id`, `pending_logout`).
[[nodiscard]] AuthResult<void> save_saved_session(const std::string& target, const Saved& saved);

/// Deletes the record; success when none is stored.
[[nodiscard]] AuthResult<void> delete_saved_session(const std::string& target);

/// 32 bytes of the system's random source as 64 lower-case hex digits.
[[nodiscard]] AuthResult<std::string> secure_random_id();

}  // namespace veltra::auth
