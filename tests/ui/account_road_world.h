#pragma once
// The account side of a road through the real window: data folders and a keyring of its own,
// the world's account API as the sign-in address and the window's real account service. The
// saved session the road leaves is deleted at the end.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "auth_ui/account_window.h"
#include "auth/saved_session.h"
#include "auth/server_url.h"
#include "devserver/services/account_api.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
#include "window/main_window.h"

namespace veltra::testing_ui {

class AccountRoadWorld {
public:
    /// `prefix` names the world's account host of this run.
    explicit AccountRoadWorld(const std::string& prefix) : world_(test::make_account_api_world(prefix)) {
        // Without it every account step fails on the keyring; the reason is on standard error.
        (void)test::use_own_keyring();
        test::use_data_folders(data_.path());
        ::setenv("VELTRA_AUTH_URL", world_.base.c_str(), 1);
    }
    ~AccountRoadWorld() {
        stop();
        (void)auth::delete_saved_session(auth::credential_target(world_.base));
    }
    AccountRoadWorld(const AccountRoadWorld&) = delete;
    AccountRoadWorld& operator=(const AccountRoadWorld&) = delete;

    /// Starts the account service for the window, as the launcher's set-up does (the first
    /// request is the saved-session check); false when the world did not start.
    bool start(window::MainWindow& window, auth_ui::ProfileHooks profile = {}) {
        if (!world_.world->ok()) return false;
        stop();
        service_ = auth_ui::start_account_service(window, {test::make_curl_hook(*world_.world), std::move(profile)});
        return true;
    }
    /// Ends the account service, as the launcher's shutdown does.
    void stop() {
        service_.shutdown();
        service_ = auth::AccountService();
    }

    [[nodiscard]] const std::filesystem::path& data() const { return data_.path(); }
    [[nodiscard]] test::AccountApiWorld& world() { return world_; }
    [[nodiscard]] devserver::AccountApiService& api() { return *world_.api; }
    [[nodiscard]] auth::AccountService& service() { return service_; }

private:
    test::TempDir data_;
    test::AccountApiWorld world_;
    auth::AccountService service_;
};

}  // namespace veltra::testing_ui
