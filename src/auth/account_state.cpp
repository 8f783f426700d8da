/*
 * Small helpers of the worker state; events are dropped when no poster is set.
 */
#include "auth/account_state.h"

namespace veltra::auth {

void AccountState::post(std::uint64_t sequence_number, AccountEvent::Variant event) const {
    if (poster) poster(sequence_number, true, AccountEvent{std::move(event)});
}

std::optional<std::string_view> AccountState::bearer() const {
    if (!session) return std::nullopt;
    // The view refers to the session's token, so take it again after the session changes.
    return session->access_token.view();
}

void set_cache_account(ProfileCache& cache, std::string_view account_id) {
    if (cache.account_id == account_id) return;
    cache.account_id = std::string(account_id);
    cache.entries.reset();
}

}  // namespace veltra::auth
