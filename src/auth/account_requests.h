#pragma once
// What the account worker does with one request.

#include "auth/account_state.h"
#include "auth/error.h"
#include "auth/records.h"

namespace veltra::auth {

/// Worker thread: runs one request against the account API, updates the state and posts the
/// request's events. A failure is returned for the worker loop to show; Shutdown does nothing.
[[nodiscard]] AuthResult<void> handle_account_request(AccountState& state, AccountEnvelope& envelope);

}  // namespace veltra::auth
