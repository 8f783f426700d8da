/*
 * Connects the main window to the account worker in both directions. Window callbacks become
 * requests, each given a number on the UI thread before it is sent; the worker's events come back
 * through a poster that re-enters the UI thread and writes them into the window. The poster
 * compares an event's number with the shared counter, so numbering a new request is what makes
 * older checked events stale. The busy flag is raised on submission and lowered by the next
 * applied event, or at once if sending fails. Profile page work goes through optional hooks.
 */
#include "auth_ui/account_window.h"

#include <QPointer>

#include "auth/form_rules.h"
#include "auth/server_url.h"
#include "window/main_window.h"
#include "window/post.h"

namespace veltra::auth_ui {
namespace {

using auth::AccountEnvelope;
using auth::AccountEvent;
using auth::AccountRequest;
using auth::AccountService;
using auth::AuthFieldErrors;
using auth::EventPoster;
using auth::SecretText;
using auth::SequenceCounter;
using auth::account_base_address;
using auth::account_service_allowed;
using auth::check_server_url;
using auth::kScreenCheck;
using auth::kScreenLogin;
using auth::kScreenSignedIn;
using auth::start_account_worker;
using auth::validate_registration_form;
using window::MainWindow;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Copies the messages one by one into the window's own struct; a field without a message stays an
// empty string. Note that `confirmation` becomes `confirm`.
window::AuthFieldErrors to_window(const AuthFieldErrors& fields) {
    window::AuthFieldErrors out;
    out.code = qt(fields.code);
    out.confirm = qt(fields.confirmation);
    out.email = qt(fields.email);
    out.nickname = qt(fields.nickname);
    out.password = qt(fields.password);
    return out;
}

/// The window's text as an owned UTF-8 secret; the QString's own buffer is the toolkit's.
SecretText secret(const QString& text) {
    // This UTF-8 copy is overwritten once the secret has been built from it, so the password does
    // not linger in the released buffer. The explicit size keeps any embedded zero byte.
    QByteArray bytes = text.toUtf8();
    SecretText out(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    bytes.fill('\0');
    return out;
}

// Gives an ordinary string that is not wiped by itself; passwords go through secret() instead, or
// are wiped by hand as in register_form_check.
std::string utf8(const QString& text) { return text.toStdString(); }

// Handlers keep their own copy of the service handle but only a weak pointer to the window, so
// they do not extend the window's life.
void register_account_callbacks(MainWindow& window, const AccountService& service) {
    QPointer<MainWindow> weak(&window);
    // Each handler runs on the UI thread and upgrades the weak handle first.
    auto with_window = [weak](auto body) {
        // Accepts whatever arguments a signal carries and passes them on after the window; once
        // the window is gone the call does nothing.
        return [weak, body](auto&&... args) {
            if (MainWindow* target = weak.data()) body(*target, std::forward<decltype(args)>(args)...);
        };
    };
    window.on_login_submitted(with_window([service](MainWindow& w, const QString& email, const QString& password) {
        // The field is emptied on submission whatever the answer will be, so a refused sign-in
        // needs the password typed again.
        w.set_password_input(QString());
        submit_account_request(service, w, AccountRequest::Login{utf8(email), secret(password)});
    }));
    window.on_register_submitted(
        with_window([service](MainWindow& w, const QString& nickname, const QString& email, const QString& password) {
            w.set_password_input(QString());
            w.set_password_repeat_input(QString());
            submit_account_request(service, w, AccountRequest::Register{utf8(nickname), utf8(email), secret(password)});
        }));
    // The typed code stays in its field, so it can be corrected after a refusal; a ScreenChange
    // event or a screen switch clears it.
    window.on_email_code_submitted(with_window([service](MainWindow& w, const QString& code) {
        submit_account_request(service, w, AccountRequest::VerifyEmail{utf8(code)});
    }));
    window.on_resend_code_clicked(with_window([service](MainWindow& w) {
        submit_account_request(service, w, AccountRequest::ResendEmailCode{});
    }));
    window.on_recovery_requested(with_window([service](MainWindow& w, const QString& email) {
        submit_account_request(service, w, AccountRequest::RequestPasswordReset{utf8(email)});
    }));
    window.on_recovery_code_submitted(with_window([service](MainWindow& w, const QString& code) {
        submit_account_request(service, w, AccountRequest::VerifyResetCode{utf8(code)});
    }));
    // Unlike registration, which sends a single password, this request carries the repeat as well.
    window.on_new_password_submitted(
        with_window([service](MainWindow& w, const QString& password, const QString& repeat) {
            w.set_password_input(QString());
            w.set_password_repeat_input(QString());
            submit_account_request(service, w, AccountRequest::ResetPassword{secret(password), secret(repeat)});
        }));
    window.on_auth_check_retry_clicked(with_window([service](MainWindow& w) {
        submit_account_request(service, w, AccountRequest::CheckSession{});
    }));
    // Page changes skip submit_account_request because they must not mark the window busy.
    window.on_auth_page_requested(
        with_window([service](MainWindow& w, int screen) { on_switch_auth_screen(service, w, screen); }));
    register_form_check(window);
}

}  // namespace

// The check answers synchronously and captures nothing, so it needs neither the service nor the
// worker.
void register_form_check(MainWindow& window) {
    window.on_check_auth_fields([](int form, const QString& nickname, const QString& email, const QString& password,
                                   const QString& repeat, const QString& code) {
        // Named variables rather than temporaries, so that both passwords can be wiped after
        // validation.
        std::string password_text = utf8(password);
        std::string repeat_text = utf8(repeat);
        auto fields = validate_registration_form(form, utf8(nickname), utf8(email), password_text, repeat_text, utf8(code));
        wipe(password_text);
        wipe(repeat_text);
        return to_window(fields);
    });
}

AccountService start_account_service(MainWindow& window, AccountServiceOptions options) {
    const std::string base = account_base_address();
    auto url = check_server_url(base);
    if (!url || !account_service_allowed(*url)) {
        window.set_accounts_enabled(false);
        window.set_auth_busy(false);
        window.set_auth_page(kScreenSignedIn);
        return AccountService::disabled();
    }
    // One counter is shared by the worker and the poster; with separate counters, stale events
    // could not be recognised.
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The hooks are copied here, not moved, because they are used again below.
    EventPoster poster = window_event_poster(window, counter, options.profile);
    AccountService service = start_account_worker({base, std::move(options.hook), std::move(poster), counter});
    register_account_callbacks(window, service);
    // Calling an empty std::function throws, so each optional hook is tested before use.
    if (options.profile.register_callbacks) options.profile.register_callbacks(window, service);
    if (options.profile.reset_profile_view) options.profile.reset_profile_view(window);
    // Sent last, when the callbacks are in place and the profile view has been reset.
    submit_account_request(service, window, AccountRequest::CheckSession{});
    return service;
}

void submit_account_request(const AccountService& service, MainWindow& window, AccountRequest::Variant request) {
    // Taking the number already makes checked events of earlier requests stale, even if the send
    // below fails.
    const std::uint64_t sequence = service.next_sequence();
    window.set_auth_busy(true);
    window.set_auth_error(QString());
    window.set_auth_field_errors(window::AuthFieldErrors{});
    // The current page travels with the request in its envelope.
    const std::int32_t screen = window.get_auth_page();
    // A true result means the request was not accepted. No event will follow to lower the busy
    // flag, so it is lowered here.
    if (service.send(AccountEnvelope{AccountRequest{std::move(request)}, sequence, screen})) {
        window.set_auth_busy(false);
        window.set_auth_error(QStringLiteral("Система аккаунтов недоступна."));
    }
}

void on_switch_auth_screen(const AccountService& service, MainWindow& window, std::int32_t screen) {
    // While a request is running the switch is ignored, so its number stays current and its answer
    // is still applied.
    if (window.get_auth_busy()) return;
    const std::uint64_t sequence = service.next_sequence();
    (void)service.send(AccountEnvelope{AccountRequest{AccountRequest::SwitchScreen{}}, sequence, screen});
    // The window changes page without waiting for the worker, and whether or not the message was
    // accepted. Typed passwords and codes are cleared so they do not carry over to the next
    // screen.
    window.set_auth_page(screen);
    window.set_auth_busy(false);
    window.set_auth_error(QString());
    window.set_auth_field_errors(window::AuthFieldErrors{});
    window.set_auth_notice(QString());
    window.set_password_input(QString());
    window.set_password_repeat_input(QString());
    window.set_email_code_input(QString());
}

void apply_account_event(MainWindow& window, const AccountEvent& event, const ProfileHooks& profile) {
    // Lowered first for every event; the ProfileUpdate and BusyChanged branches may raise it
    // again.
    window.set_auth_busy(false);
    // An alternative without a branch below still compiles and merely lowers the busy flag, so a
    // new event type needs its own branch.
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, AccountEvent::ProfileUpdate>) {
                // The outcome may be null, in which case the event only reports progress: done =
                // false keeps both the profile and the account screens busy.
                if (value.outcome && profile.apply_profile_outcome) profile.apply_profile_outcome(window, *value.outcome);
                window.set_profile_busy(!value.done);
                window.set_auth_busy(!value.done);
            } else if constexpr (std::is_same_v<T, AccountEvent::SignedIn>) {
                if (profile.show_user_profile) profile.show_user_profile(window, value.user);
                window.set_auth_page(kScreenSignedIn);
                window.set_panel_open(false);
                window.set_auth_error(QString());
                window.set_auth_field_errors(window::AuthFieldErrors{});
                window.reset_focus();
                // If page 2 is already showing, its data is requested again for the signed-in
                // user, unless a profile operation is still running.
                if (window.get_current_page() == 2 && !window.get_profile_busy()) {
                    window.invoke_profile_refresh_requested();
                }
            } else if constexpr (std::is_same_v<T, AccountEvent::SignedOut>) {
                // The previous user's data is removed from the window before the sign-in page
                // appears, so it does not remain for the next account.
                if (profile.reset_profile_view) profile.reset_profile_view(window);
                window.set_current_page(0);
                window.set_profile_nickname(QString());
                window.set_profile_nickname_draft(QString());
                window.set_account_email(QString());
                window.set_account_text_a(QString());
                window.set_panel_open(false);
                window.set_auth_page(kScreenLogin);
                window.set_auth_notice(qt(value.notice));
                window.set_auth_error(QString());
                window.set_auth_field_errors(window::AuthFieldErrors{});
            } else if constexpr (std::is_same_v<T, AccountEvent::CheckScreen>) {
                // Unlike SignedOut, this leaves the profile fields alone.
                window.set_auth_page(kScreenCheck);
                window.set_panel_open(false);
                window.set_auth_error(qt(value.message));
                window.set_auth_field_errors(window::AuthFieldErrors{});
            } else if constexpr (std::is_same_v<T, AccountEvent::ScreenChange>) {
                window.set_panel_open(false);
                window.set_auth_page(value.screen);
                window.set_auth_notice(qt(value.notice));
                window.set_auth_error(QString());
                window.set_auth_field_errors(window::AuthFieldErrors{});
                window.set_code_resend_seconds(value.resend_seconds);
                window.set_email_code_input(QString());
            } else if constexpr (std::is_same_v<T, AccountEvent::RequestFailed>) {
                // A failure on the signed-in screen goes to page 2 and shows its general message
                // only through the profile hooks; without them, or with a null outcome, no text
                // appears. Field messages are not used here.
                if (value.screen == kScreenSignedIn) {
                    window.set_auth_page(kScreenSignedIn);
                    window.set_current_page(2);
                    if (profile.failure_outcome && profile.apply_profile_outcome) {
                        if (auto failure = profile.failure_outcome(value.messages.general)) {
                            profile.apply_profile_outcome(window, *failure);
                        }
                    }
                } else {
                    window.set_auth_page(value.screen);
                    window.set_auth_error(qt(value.messages.general));
                    window.set_auth_field_errors(to_window(value.messages.fields));
                }
            } else if constexpr (std::is_same_v<T, AccountEvent::BusyChanged>) {
                window.set_auth_busy(value.busy);
            }
        },
        event.value);
}

EventPoster window_event_poster(MainWindow& window, SequenceCounter counter, ProfileHooks profile) {
    QPointer<MainWindow> weak(&window);
    // Shared and const, so each posted event refers to one set of hooks instead of copying the
    // functions.
    auto hooks = std::make_shared<const ProfileHooks>(std::move(profile));
    return [weak, counter = std::move(counter), hooks](std::uint64_t sequence, bool checked, AccountEvent event) {
        window::post_to_window(weak, [counter, hooks, sequence, checked, event = std::move(event)](MainWindow& target) {
            // Tested at delivery, not when posting, so a request numbered in between also counts:
            // a checked event numbered 4 is dropped once the counter reads 5, while an unchecked
            // one is still applied.
            if (checked && counter->load() != sequence) return;  // a newer request was numbered
            apply_account_event(target, event, *hooks);
        });
    };
}

}  // namespace veltra::auth_ui
