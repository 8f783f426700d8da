#pragma once
// The place of the profile page's requests on the account worker. The profile subsystem owns
// what a profile request is and does; the worker only carries it and runs the session steps
// around it. These interfaces are abstract so that the profile code plugs in from above
// without the account code depending on it.

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "auth/api_request.h"
#include "auth/error.h"
#include "auth/session.h"

namespace veltra::auth {

/// The worker-side state of the profile page: the account its cached entries belong to, and
/// the entries themselves (defined by the profile subsystem).
struct ProfileCache {
    std::string account_id;
    std::any entries;
};

/// The result of one profile request, as the profile subsystem defines it; applied to the
/// window on the UI thread.
class ProfileOutcome {
public:
    virtual ~ProfileOutcome() = default;
    /// The account's user record when the outcome carries one (a reload, a nickname change).
    [[nodiscard]] virtual std::optional<User> user() const { return std::nullopt; }
};

/// One profile request, run on the account worker thread.
class ProfileTask {
public:
    virtual ~ProfileTask() = default;
    /// The view from the skin cache shown while a reload runs; nothing when there is none.
    /// Every failure is silent.
    [[nodiscard]] virtual std::shared_ptr<const ProfileOutcome> cached_view(ProfileCache& cache, const ApiTarget& api,
                                                                            const User& user) = 0;
    /// Performs the request with the session's access token.
    [[nodiscard]] virtual AuthResult<std::shared_ptr<const ProfileOutcome>> run(ProfileCache& cache,
                                                                                const ApiTarget& api,
                                                                                std::string_view access_token,
                                                                                const std::string& user_id) = 0;
    /// The failure outcome carrying a message.
    [[nodiscard]] virtual std::shared_ptr<const ProfileOutcome> failure(std::string message) const = 0;
};

/// Moves the profile cache to another account: a different id empties its entries.
void set_cache_account(ProfileCache& cache, std::string_view account_id);

}  // namespace veltra::auth
