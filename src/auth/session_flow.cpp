/*
 * Moves the account between signed in and signed out, keeping the stored record, the in-memory
 * session, the refresh deadline and the profile cache's account in step. A new or renewed session
 * is written to the store before it is held in memory and announced. Sign-out marks the record,
 * calls the server and deletes the record only once the server has confirmed. Outcomes the window
 * must show are posted as events and returned as success; a returned error is left for the caller
 * to report.
 */
#include "auth/session_flow.h"

#include <algorithm>

#include "auth/form_rules.h"
#include "auth/saved_session.h"

namespace veltra::auth {
namespace {

using nlohmann::json;

/// "/v1/logout" for a refresh token; the caller decides what its outcome means.
AuthResult<json> logout_call(const AccountState& state, std::string_view refresh_token) {
    json body = {{"refresh_token", std::string(refresh_token)}};
    // The body holds the refresh token in plain text, so it is wiped as soon as the call returns,
    // whether or not it succeeded.
    auto result = api_request(state.api, "POST", "/v1/logout", body, state.bearer());
    wipe_json(body);
    if (result) wipe_json(*result);
    return result;
}

// The wall-clock expiry becomes a duration on the steady clock, so later changes to the system
// time do not move the deadline.
void arm_refresh(AccountState& state, std::int64_t expires_at, std::int64_t now) {
    state.refresh_at = std::chrono::steady_clock::now() + std::chrono::seconds(refresh_delay_secs(expires_at, now));
}

/// Takes a checked, unexpired session as the held one and tells the window.
void take_session(AccountState& state, std::uint64_t sequence, Session session, std::int64_t now) {
    arm_refresh(state, session.expires_at, now);
    set_cache_account(state.profile, session.user.id);
    state.post(sequence, AccountEvent::SignedIn{session.user});
    // Moved last, because the lines above still read the expiry and the user.
    state.session = std::move(session);
}

}  // namespace

// Aims 30 seconds before expiry, but at least 1 second ahead: expiry 4600 at time 1000 gives 3570,
// while expiry 1020 gives -10 and so 1.
std::int64_t refresh_delay_secs(std::int64_t expires_at, std::int64_t now) {
    return std::max<std::int64_t>(expires_at - now - 30, 1);
}

AuthResult<void> adopt_session(AccountState& state, std::uint64_t sequence, const json& answer) {
    const std::int64_t now = unix_now_secs();
    auto session = parse_session(answer, now);
    if (!session) return fail(session.error());
    if (session->expires_at <= now) return fail(local_error("Получена истёкшая сессия. Повторите вход."));
    // A newer request has taken over, so the session just issued is ended at the server and
    // nothing is stored or posted.
    if (sequence != state.sequence->load()) {
        (void)logout_call(state, session->refresh_token.view());
        return {};
    }
    auto saved = load_saved_session(state.credential_target);
    if (!saved) return fail(saved.error());
    // A different stored token belongs to a session about to be overwritten, so it is revoked
    // first, whatever the outcome. An equal token is left alone, since revoking it would end the
    // new session.
    if (*saved && (*saved)->refresh.view() != session->refresh_token.view()) {
        (void)logout_call(state, (*saved)->refresh.view());
    }
    auto rotation_id = secure_random_id();
    if (!rotation_id) return fail(rotation_id.error());
    Saved record{state.api.base.text, session->refresh_token, std::move(*rotation_id), false};
    if (auto stored = save_saved_session(state.credential_target, record); !stored) {
        (void)logout_call(state, session->refresh_token.view());
        return fail(stored.error());
    }
    take_session(state, sequence, std::move(*session), now);
    return {};
}

AuthResult<void> refresh_session(AccountState& state, std::uint64_t sequence, int attempts) {
    if (attempts <= 0) return fail(local_error("Сервер вернул истёкшую сессию. Повторите проверку."));
    auto loaded = load_saved_session(state.credential_target);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) {
        set_cache_account(state.profile, "");
        state.post(sequence, AccountEvent::SignedOut{""});
        return {};
    }
    Saved& record = **loaded;
    // Checked before any request, so a token stored for one server is not sent to another.
    if (record.server != state.api.base.text) {
        return fail(local_error("Сохранённая сессия относится к другому серверу."));
    }
    if (record.pending_logout) return logout_session(state, sequence);

    // The stored rotation_id goes along as request_id. A failed call leaves the record as it was,
    // so a repeat sends the same token and the same id.
    json body = {{"refresh_token", record.refresh.str()}, {"request_id", record.rotation_id}};
    auto answer = api_request(state.api, "POST", "/v1/session/refresh", body, state.bearer());
    wipe_json(body);
    if (!answer) {
        if (answer.error().unauthorized) {
            set_cache_account(state.profile, "");
            if (auto deleted = delete_saved_session(state.credential_target); !deleted) return deleted;
            state.session.reset();
            state.post(sequence, AccountEvent::SignedOut{"Войдите снова, чтобы продолжить."});
            return {};
        }
        // Other failures keep the record, so the check can be repeated later.
        state.post(sequence, AccountEvent::CheckScreen{account_error_messages(answer.error(), kScreenCheck).general});
        return {};
    }
    const std::int64_t now = unix_now_secs();
    auto session = parse_session(*answer, now);
    wipe_json(*answer);
    if (!session) return fail(session.error());
    auto rotation_id = secure_random_id();
    if (!rotation_id) return fail(rotation_id.error());
    Saved renewed{record.server, session->refresh_token, std::move(*rotation_id), false};
    // Saved even if the answer has already expired, because the next round loads its token from
    // the store. With attempts = 2, two expired answers in a row end in the error at the top.
    if (auto stored = save_saved_session(state.credential_target, renewed); !stored) return stored;
    if (session->expires_at > now) {
        take_session(state, sequence, std::move(*session), now);
        return {};
    }
    return refresh_session(state, sequence, attempts - 1);
}

AuthResult<void> logout_session(AccountState& state, std::uint64_t sequence) {
    set_cache_account(state.profile, "");
    state.refresh_at.reset();
    auto loaded = load_saved_session(state.credential_target);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) {
        state.session.reset();
        state.post(sequence, AccountEvent::SignedOut{"Вы вышли из аккаунта."});
        return {};
    }
    Saved record = std::move(**loaded);
    // The mark is stored before the server is called, so an interrupted sign-out is resumed by
    // refresh_session instead of renewing the session.
    record.pending_logout = true;
    if (auto stored = save_saved_session(state.credential_target, record); !stored) return stored;
    if (auto answer = logout_call(state, record.refresh.view()); !answer) {
        // The session is dropped locally at once, while the marked record stays for the retry.
        state.session.reset();
        state.post(sequence, AccountEvent::CheckScreen{"Выход пока не завершён. Повторите позже."});
        return {};
    }
    if (auto deleted = delete_saved_session(state.credential_target); !deleted) return deleted;
    state.session.reset();
    state.post(sequence, AccountEvent::SignedOut{"Вы вышли из аккаунта."});
    return {};
}

}  // namespace veltra::auth
