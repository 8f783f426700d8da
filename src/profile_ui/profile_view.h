#pragma once
// The UI-thread side of the profile: the handlers of the profile page's callbacks, which send
// profile requests to the account worker, and the writing of their outcomes into the window.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "auth_ui/account_window.h"
#include "profile/profile_requests.h"
#include "support/result.h"

namespace veltra::window {
class MainWindow;
}

namespace veltra::profile_ui {

/// The modal file picker: a path, nothing when cancelled, or the failure's Russian text.
using FilePicker = std::function<Result<std::optional<std::filesystem::path>, std::string>(const QString& filter,
                                                                                           const QString& title)>;

/// Sends a profile request unless the account is signed out or busy (then silently nothing):
/// marks the page busy with "Подождите…" first. UI thread.
void submit_profile_request(const auth::AccountService& service, window::MainWindow& window,
                            profile::ProfileRequest request);

/// Writes one outcome into the window (busy and error flags first). UI thread.
void apply_profile_outcome(window::MainWindow& window, const profile::ProfileOutcome& outcome);
/// The account fields; another account first resets the page. An edit of the nickname in
/// progress survives a reload of the same account.
void show_user_profile(window::MainWindow& window, const auth::User& user);
/// The previews, the texture and the model of a skin; tells the 3D viewer.
void show_skin(window::MainWindow& window, const profile::SkinView& view);
/// Empties the page and shows the standard skin.
void reset_profile_view(window::MainWindow& window);

/// The date text of the account page: day.month.year (UTC) of positive Unix seconds, else
/// "Недоступна".
[[nodiscard]] QString registration_date_text(std::optional<std::int64_t> created_at);

/// What the account service needs of the profile page; `pick_file` serves "choose a skin".
[[nodiscard]] auth_ui::ProfileHooks profile_hooks(FilePicker pick_file);

}  // namespace veltra::profile_ui
