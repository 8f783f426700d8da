#pragma once
// Adopting, renewing and ending the session on the account worker thread.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "auth/account_state.h"
#include "auth/error.h"

namespace veltra::auth {

/// Takes a sign-in answer as the new session: checks it, stores the refresh token, arms the
/// refresh and posts SignedIn. A sign-in superseded by a newer request is revoked instead.
[[nodiscard]] AuthResult<void> adopt_session(AccountState& state, std::uint64_t sequence, const nlohmann::json& answer);

/// Renews the session from the stored refresh token (or finishes a pending sign-out). Posts
/// SignedIn, SignedOut or CheckScreen itself; network and server failures are not errors.
[[nodiscard]] AuthResult<void> refresh_session(AccountState& state, std::uint64_t sequence, int attempts);

/// Signs out at the server and forgets the session; the stored record is marked first so an
/// unconfirmed sign-out is repeated by the next refresh.
[[nodiscard]] AuthResult<void> logout_session(AccountState& state, std::uint64_t sequence);

/// Seconds until the refresh deadline for a session expiring at `expires_at`.
[[nodiscard]] std::int64_t refresh_delay_secs(std::int64_t expires_at, std::int64_t now);

}  // namespace veltra::auth
