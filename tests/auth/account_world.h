#pragma once
// A local world with the account API on a host of this test's own (so parallel tests never
// share a stored session), and a recorder of the events the account worker posts.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "auth/account_service.h"
#include "auth/account_state.h"
#include "auth/records.h"
#include "devserver/services/account_api.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::auth::test {

/// Events posted by a worker, in order, with the number of the request each answers.
class EventRecorder {
public:
    struct Posted {
        std::uint64_t sequence = 0;
        bool checked = true;
        AccountEvent event;
    };

    [[nodiscard]] EventPoster poster();
    /// The next event, waiting up to `limit`; nothing when none came.
    std::optional<Posted> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// The next event, which must be a `T`; fails the test otherwise.
    template <class T>
    T next_as(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto posted = next(limit);
        if (!posted) {
            ADD_FAILURE() << "no event arrived";
            return T{};
        }
        const T* value = std::get_if<T>(&posted->event.value);
        if (value == nullptr) {
            std::string detail;
            if (auto* failed = std::get_if<AccountEvent::RequestFailed>(&posted->event.value)) {
                detail = ": " + failed->messages.general;
            }
            ADD_FAILURE() << "another event arrived (variant " << posted->event.value.index() << ")" << detail;
            return T{};
        }
        return *value;
    }
    [[nodiscard]] bool empty();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Posted> events_;
};

class AccountWorldTest : public ::testing::Test {
protected:
    AccountWorldTest();
    ~AccountWorldTest() override;

    /// Starts (or restarts) the account worker against this test's host.
    void start_worker();
    /// Numbers and sends a request as the UI would; returns its number.
    std::uint64_t submit(AccountRequest::Variant request, std::int32_t screen);
    /// A worker state for calling the request handlers directly on this thread.
    [[nodiscard]] AccountState direct_state();
    /// Signs in through the worker and consumes its SignedIn event.
    void sign_in(const std::string& email, const std::string& password);

    [[nodiscard]] std::string path(const std::string& api_path) const { return "/api" + api_path; }
    [[nodiscard]] std::uint64_t calls(const std::string& api_path) const {
        return world_->server().request_count(host_, path(api_path));
    }

    veltra::test::TempDir data_;  ///< this test's data folders (XDG_*_HOME point here)
    std::string host_;
    std::string base_;
    devserver::AccountApiService* api_ = nullptr;  ///< owned by the world
    std::unique_ptr<veltra::test::World> world_;
    EventRecorder events_;
    AccountService service_;
    SequenceCounter direct_counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace veltra::auth::test
