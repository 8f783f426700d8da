/*
 * Carries out one account request by testing which alternative the envelope holds, sending the
 * matching POST and posting the resulting event. Steps of longer flows meet in the worker state:
 * registration and recovery both store challenge_id for the later code requests, and a verified
 * recovery code stores reset_token for the new password. Sign-in answers go on to adopt_session.
 * Errors are returned to the caller, except those of profile and game requests, which report in
 * their own way.
 */
#include "auth/account_requests.h"

#include "auth/game_auth.h"
#include "auth/saved_session.h"
#include "auth/session_flow.h"

namespace veltra::auth {
namespace {

using nlohmann::json;
using Request = AccountRequest;

/// One POST of an account screen; the body (which may hold a password) is wiped afterwards.
AuthResult<json> call(const AccountState& state, std::string_view path, json body) {
    // The body is held by value, so the wipe below clears this function's own copy after the
    // exchange has serialised it. With a session held the bearer token goes out on these calls
    // too, sign-in included; without one no Authorization header is sent.
    auto result = api_request(state.api, "POST", path, body, state.bearer());
    wipe_json(body);
    return result;
}

/// The text member `name` of an object answer.
std::optional<std::string> text_member(const json& answer, const char* name) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(name);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The answer is wiped after adoption whether or not adopt_session succeeded, and only then is its
// outcome returned.
AuthResult<void> sign_in_with(AccountState& state, std::uint64_t sequence, AuthResult<json> answer) {
    if (!answer) return fail(answer.error());
    auto adopted = adopt_session(state, sequence, *answer);
    wipe_json(*answer);
    return adopted;
}

// Returns success on every path: a failure travels inside the last ProfileUpdate, so the worker
// loop posts no RequestFailed for it. That last update carries true, the interim one from the
// cache false.
AuthResult<void> run_profile(AccountState& state, std::uint64_t sequence, ProfileTask& task) {
    auto finish = [&](std::shared_ptr<const ProfileOutcome> outcome) {
        state.post(sequence, AccountEvent::ProfileUpdate{std::move(outcome), true});
        return AuthResult<void>();
    };
    if (!state.session) return finish(task.failure("Для профиля необходимо войти в аккаунт."));
    // Renews a token that has run out or is about to, so the task does not start with it. With the
    // clock at 1000, expires_at 1005 is renewed and 1006 is used as it is.
    if (state.session->expires_at <= unix_now_secs() + 5) {
        if (auto renewed = refresh_session(state, sequence, 2); !renewed) return finish(task.failure(renewed.error().message));
        // Success of the refresh is not taken as proof of a held session; the optional is
        // dereferenced right below.
        if (!state.session) return finish(task.failure("Для профиля необходимо войти в аккаунт."));
    }
    // Must come before cached_view: it drops entries of a different account, which could otherwise
    // show up in the interim view.
    set_cache_account(state.profile, state.session->user.id);
    if (auto interim = task.cached_view(state.profile, state.api, state.session->user)) {
        state.post(sequence, AccountEvent::ProfileUpdate{std::move(interim), false});
    }
    const std::string user_id = state.session->user.id;
    auto outcome = task.run(state.profile, state.api, state.session->access_token.view(), user_id);
    // One retry: a refused token is renewed and the task run again with the token and user id read
    // anew from the state. A second refusal falls through to the failure below.
    if (!outcome && outcome.error().unauthorized) {
        if (auto renewed = refresh_session(state, sequence, 2); !renewed) return finish(task.failure(renewed.error().message));
        if (!state.session) return finish(task.failure("Сессия завершена. Войдите снова."));
        outcome = task.run(state.profile, state.api, state.session->access_token.view(), state.session->user.id);
    }
    if (!outcome) return finish(task.failure(outcome.error().message));
    // The user has to be taken before the outcome is moved into finish, since the pointer is empty
    // afterwards. Later requests then see the updated user in the session.
    if (auto user = (*outcome)->user(); user && state.session) state.session->user = std::move(*user);
    return finish(std::move(*outcome));
}

}  // namespace

// The envelope is taken by mutable reference because the handler clears its password fields in
// place.
AuthResult<void> handle_account_request(AccountState& state, AccountEnvelope& envelope) {
    const std::uint64_t sequence = envelope.sequence;
    auto& value = envelope.request.value;

    if (std::holds_alternative<Request::CheckSession>(value)) return refresh_session(state, sequence, 2);
    if (auto* login = std::get_if<Request::Login>(&value)) {
        auto answer = call(state, "/v1/login", {{"email", login->email}, {"password", login->password.str()}});
        // Cleared before the answer is looked at, so a failed sign-in drops the password as well.
        login->password.clear();
        return sign_in_with(state, sequence, std::move(answer));
    }
    if (auto* reg = std::get_if<Request::Register>(&value)) {
        auto answer = call(state, "/v1/register",
                           {{"email", reg->email}, {"nickname", reg->nickname}, {"password", reg->password.str()}});
        reg->password.clear();
        if (!answer) return fail(answer.error());
        auto challenge = text_member(*answer, "challenge_id");
        if (!challenge) return fail(local_error("Ошибка ответа регистрации."));
        // The code and resend requests read this id from the state. An answer without a text
        // challenge_id returns before this point, keeping the former id and the current screen.
        state.challenge_id = std::move(*challenge);
        state.post(sequence, AccountEvent::ScreenChange{"Если регистрация доступна, на указанный адрес отправлен код.",
                                                        kScreenEmailCode, 60});
        return {};
    }
    if (auto* verify = std::get_if<Request::VerifyEmail>(&value)) {
        return sign_in_with(state, sequence,
                            call(state, "/v1/email/verify", {{"challenge_id", state.challenge_id}, {"code", verify->code}}));
    }
    if (std::holds_alternative<Request::ResendEmailCode>(value)) {
        auto answer = call(state, "/v1/email/resend", {{"challenge_id", state.challenge_id}});
        if (!answer) return fail(answer.error());
        // Stays on the screen the request came from: registration and recovery share challenge_id,
        // so this branch serves both.
        state.post(sequence, AccountEvent::ScreenChange{"Если отправка доступна, новый код отправлен.", envelope.screen, 60});
        return {};
    }
    if (auto* reset = std::get_if<Request::RequestPasswordReset>(&value)) {
        auto answer = call(state, "/v1/password/request", {{"email", reset->email}});
        if (!answer) return fail(answer.error());
        auto challenge = text_member(*answer, "challenge_id");
        if (!challenge) return fail(local_error("Ошибка ответа восстановления."));
        // Replaces the id of a registration still waiting for its code, as there is one slot for
        // both flows.
        state.challenge_id = std::move(*challenge);
        state.post(sequence, AccountEvent::ScreenChange{
                                 "Если восстановление доступно, на указанный адрес отправлен код.", kScreenRecoveryCode, 60});
        return {};
    }
    if (auto* verify = std::get_if<Request::VerifyResetCode>(&value)) {
        auto answer = call(state, "/v1/password/verify", {{"challenge_id", state.challenge_id}, {"code", verify->code}});
        if (!answer) return fail(answer.error());
        auto token = text_member(*answer, "reset_token");
        // The token is copied out first because the wipe destroys the answer's text; the
        // missing-token check follows so that both outcomes leave a wiped answer.
        wipe_json(*answer);
        if (!token) return fail(local_error("Ошибка ответа восстановления."));
        state.reset_token = SecretText(std::move(*token));
        state.post(sequence, AccountEvent::ScreenChange{"", kScreenNewPassword, 0});
        return {};
    }
    if (auto* reset = std::get_if<Request::ResetPassword>(&value)) {
        auto answer = call(state, "/v1/password/reset",
                           {{"confirmation", reset->confirmation.str()},
                            {"password", reset->password.str()},
                            {"reset_token", state.reset_token.str()}});
        reset->password.clear();
        reset->confirmation.clear();
        // On a refused reset the reset_token stays in the state, so another attempt can send it
        // again.
        if (!answer) return fail(answer.error());
        state.reset_token.clear();
        set_cache_account(state.profile, "");
        state.session.reset();
        // The session in memory is already gone here. If deleting the saved one fails, that error
        // is returned and SignedOut is not posted.
        if (auto deleted = delete_saved_session(state.credential_target); !deleted) return deleted;
        state.post(sequence, AccountEvent::SignedOut{"Пароль изменён. Войдите с новым паролем."});
        return {};
    }
    if (std::holds_alternative<Request::Logout>(value)) return logout_session(state, sequence);
    if (std::holds_alternative<Request::SwitchScreen>(value)) {
        // Needs no server call. Requests run one after another, so this event follows those of the
        // requests queued before it.
        state.post(sequence, AccountEvent::BusyChanged{false});
        return {};
    }
    if (auto* game = std::get_if<Request::GameAuthorize>(&value)) {
        // No result is passed on, so the worker loop posts no RequestFailed for a game request.
        serve_game_authorisation(state, sequence, *game);
        return {};
    }
    if (auto* profile = std::get_if<Request::Profile>(&value)) {
        // A profile request without a task is dropped without an event.
        if (profile->task) return run_profile(state, sequence, *profile->task);
        return {};
    }
    return {};  // Shutdown: the worker loop ends itself
}

}  // namespace veltra::auth
