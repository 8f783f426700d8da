#pragma once
// The account worker's own state, owned by the worker thread alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/api_request.h"
#include "auth/profile_slot.h"
#include "auth/records.h"
#include "auth/secret_text.h"
#include "auth/session.h"

namespace veltra::auth {

struct AccountState {
    std::optional<Session> session;
    ProfileCache profile;
    ApiTarget api;  ///< the checked base address (and its transport settings)
    std::string credential_target;
    std::string challenge_id;
    SecretText reset_token;
    /// Monotonic instant of the next scheduled session refresh.
    std::optional<std::chrono::steady_clock::time_point> refresh_at;
    EventPoster poster;
    SequenceCounter sequence;

    /// Posts an event answering request `sequence`.
    void post(std::uint64_t sequence_number, AccountEvent::Variant event) const;
    /// The bearer token of calls: the in-memory access token when a session is held.
    [[nodiscard]] std::optional<std::string_view> bearer() const;
};

}  // namespace veltra::auth
