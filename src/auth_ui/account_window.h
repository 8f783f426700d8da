#pragma once
// The account service's side of the main window: its set-up, the numbering and sending of
// requests on the UI thread, and the writing of the worker's events into the window.

#include <functional>
#include <memory>
#include <string>

#include "auth/account_service.h"
#include "auth/records.h"
#include "auth/server_url.h"
#include "support/curl_hook.h"

namespace veltra::window {
class MainWindow;
}

namespace veltra::auth_ui {

/// What the profile subsystem contributes to the window; every member may be empty until it
/// is built (then nothing is drawn for the profile page).
struct ProfileHooks {
    /// Writes the account's user record into the profile page.
    std::function<void(window::MainWindow&, const auth::User&)> show_user_profile;
    /// Empties the profile page and shows the default skin.
    std::function<void(window::MainWindow&)> reset_profile_view;
    /// Writes one outcome into the profile page.
    std::function<void(window::MainWindow&, const auth::ProfileOutcome&)> apply_profile_outcome;
    /// The failure outcome carrying a message (shown on the profile page).
    std::function<std::shared_ptr<const auth::ProfileOutcome>(std::string message)> failure_outcome;
    /// Registers the profile page's callbacks, which submit through the service.
    std::function<void(window::MainWindow&, const auth::AccountService&)> register_callbacks;
};

struct AccountServiceOptions {
    /// Applied to every account API call; tests only.
    CurlHandleHook hook;
    ProfileHooks profile;
};

/// Sets the account service up for the window (UI thread, once, before the game controller
/// starts): a disabled service for an address that is not HTTPS with a domain-name host;
/// otherwise the worker, the account callbacks and the first session check.
[[nodiscard]] auth::AccountService start_account_service(window::MainWindow& window, AccountServiceOptions options = {});

/// Installs the form rules as the window's account-field check (UI thread).
void register_form_check(window::MainWindow& window);

/// Numbers a request, marks the account screens busy and sends it (UI thread). A service
/// without a worker shows "Система аккаунтов недоступна.".
void submit_account_request(const auth::AccountService& service, window::MainWindow& window,
                            auth::AccountRequest::Variant request);

/// Switches the account screen, making every answer still on its way stale (UI thread).
void on_switch_auth_screen(const auth::AccountService& service, window::MainWindow& window, std::int32_t screen);

/// Writes one event into the window (UI thread); the caller has already dropped stale ones.
void apply_account_event(window::MainWindow& window, const auth::AccountEvent& event, const ProfileHooks& profile);

/// The poster that hands the worker's events to the UI thread: the window's weak handle is
/// upgraded there, and an event is applied only while no newer request has been numbered.
[[nodiscard]] auth::EventPoster window_event_poster(window::MainWindow& window, auth::SequenceCounter counter,
                                                    ProfileHooks profile);

}  // namespace veltra::auth_ui
