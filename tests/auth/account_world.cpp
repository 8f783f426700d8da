/*
 * Runs account tests against a local API host of their own and carries what the worker posts back
 * to the test thread. A request goes out through the service under a fresh number; the answer is
 * appended to the recorder's queue under its mutex, and the test takes the oldest event first. The
 * directly built state bypasses the service but posts to the same recorder.
 */
#include "account_world.h"

#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "testing/isolation.h"

namespace veltra::auth::test {

EventPoster EventRecorder::poster() {
    // The returned function holds a bare pointer to this recorder, so the recorder must outlive
    // whatever keeps the poster.
    return [this](std::uint64_t sequence, bool checked, AccountEvent event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(Posted{sequence, checked, std::move(event)});
        }
        arrived_.notify_all();
    };
}

std::optional<EventRecorder::Posted> EventRecorder::next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping and again on waking, so an event posted earlier is
    // returned at once and a stray wake-up is not mistaken for one.
    if (!arrived_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
    Posted posted = std::move(events_.front());
    events_.pop_front();
    return posted;
}

bool EventRecorder::empty() {
    std::lock_guard lock(mutex_);
    return events_.empty();
}

AccountWorldTest::AccountWorldTest() {
    EXPECT_TRUE(veltra::test::use_own_keyring());
    // Nothing the account code does may write a file; point every data folder here so the
    // tests can look.
    veltra::test::use_data_folders(data_.path());
    auto made = veltra::test::make_account_api_world("a");
    host_ = std::move(made.host);
    base_ = std::move(made.base);
    api_ = made.api;
    world_ = std::move(made.world);
}

AccountWorldTest::~AccountWorldTest() {
    // The worker posts into events_, so it is stopped while that member still exists.
    service_.shutdown();
    service_ = AccountService();
    (void)delete_saved_session(credential_target(base_));
}

void AccountWorldTest::start_worker() {
    service_.shutdown();
    service_ = start_account_worker({base_, veltra::test::make_curl_hook(*world_), events_.poster(), nullptr});
}

std::uint64_t AccountWorldTest::submit(AccountRequest::Variant request, std::int32_t screen) {
    const std::uint64_t sequence = service_.next_sequence();
    EXPECT_FALSE(service_.send(AccountEnvelope{AccountRequest{std::move(request)}, sequence, screen}));
    return sequence;
}

AccountState AccountWorldTest::direct_state() {
    AccountState state;
    auto url = check_server_url(base_);
    EXPECT_TRUE(url);
    state.api = ApiTarget{*url, veltra::test::make_curl_hook(*world_), nullptr};
    state.credential_target = credential_target(base_);
    state.poster = events_.poster();
    state.sequence = direct_counter_;
    return state;
}

void AccountWorldTest::sign_in(const std::string& email, const std::string& password) {
    submit(AccountRequest::Login{email, SecretText(password)}, kScreenLogin);
    // Takes whatever event is first in the queue, so earlier events must be consumed before
    // signing in.
    auto signed_in = events_.next_as<AccountEvent::SignedIn>();
    ASSERT_EQ(signed_in.user.email, email);
}

}  // namespace veltra::auth::test
