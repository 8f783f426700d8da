#pragma once

#include "window/main_window.h"

namespace veltra::auth {

/// The UI side's handle of the account worker.
/// TODO: the account worker (request channel, session, game authorisation) replaces this
/// stand-in; until then the account screens stay on the session check.
struct AccountService {
    /// Asks the worker to sign out; the outcome arrives through the account screens.
    void submit_logout() const {}
    /// Asks the worker to end; not waited for.
    void submit_shutdown() const {}
};

/// Starts the account worker and registers the account callbacks of the window.
inline AccountService start_account_service(window::MainWindow& /*window*/) { return {}; }

}  // namespace veltra::auth
