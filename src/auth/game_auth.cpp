/*
 * Carries the game side's requests to the account worker and brings back one answer for each. The
 * asking thread packs its request and the sending end of a new reply channel into an envelope,
 * then blocks on the receiving end. The worker first makes sure the session is usable, refreshing
 * it if needed, then calls the account API with the bearer token and sends the result down that
 * channel. Errors travel the same way as answers. The identity parser stands apart from this
 * exchange and only turns a JSON value into an `Identity`.
 */
#include "auth/game_auth.h"

#include "auth/account_service.h"
#include "auth/session_flow.h"

namespace veltra::auth {
namespace {

using nlohmann::json;

// Sets `unauthorized` although no HTTP 401 was received, so a missing session looks to callers
// like a refused one.
Error session_required() {
    return Error{"veltra_session_required", "Нет действующей сессии Veltra. Войдите в лаунчер.", true};
}

/// "/health" must announce version 1 of the game authorisation interface.
AuthResult<void> probe_game_api(const AccountState& state) {
    auto health = api_request(state.api, "GET", "/health", json(), std::nullopt);
    if (!health) return fail(health.error());
    // The type is tested before `get`, which throws on a string. A missing member, "1" in quotes
    // or 1.0 all end in the unavailable error.
    if (health->is_object()) {
        auto it = health->find("game_auth_api");
        if (it != health->end() && it->is_number_integer() && it->get<std::int64_t>() == 1) return {};
    }
    return fail(Error{"game_auth_unavailable",
                      "На backend нет Veltra Game Auth API v1. Запустите обновлённую серверную часть.", false});
}

GameAuthAnswer answer_for(AccountState& state, std::uint64_t sequence, GameAuthRequest& request) {
    if (!state.session) return fail(session_required());
    // Renews a little early so that the token does not run out during the call: at time 1000 an
    // expiry of 1005 is renewed, 1006 is not.
    if (state.session->expires_at <= unix_now_secs() + 5) {
        if (auto renewed = refresh_session(state, sequence, 2); !renewed) return fail(renewed.error());
    }
    // The refresh works on the same state, so the session is examined again before use. There is
    // no margin this time: one second left is enough.
    if (!state.session || state.session->expires_at <= unix_now_secs()) return fail(session_required());

    // Only the identity request probes the interface version first; permit and proof go straight
    // to their endpoints.
    if (std::holds_alternative<GameAuthRequest::FetchIdentity>(request.value)) {
        if (auto probed = probe_game_api(state); !probed) return fail(probed.error());
        return api_request(state.api, "GET", "/v1/game/identity", json(), state.bearer());
    }
    if (auto* permit = std::get_if<GameAuthRequest::FetchPermit>(&request.value)) {
        return api_request(state.api, "POST", "/v1/game/permit", json{{"server_id", permit->server_id}}, state.bearer());
    }
    // The other two alternatives have already returned, so `Prove` is what remains.
    auto& prove = std::get<GameAuthRequest::Prove>(request.value);
    json body = {{"server_id", prove.server_id},
                 {"connection_id", prove.connection_id},
                 {"challenge_id", prove.challenge_id},
                 {"nonce", prove.nonce},
                 {"server_public_key", prove.server_public_key},
                 {"client_public_key", prove.client_public_key},
                 {"permit", prove.permit.str()}};
    auto answer = api_request(state.api, "POST", "/v1/game/prove", body, state.bearer());
    // The body holds a plain copy of the permit outside SecretText, so it has to be wiped by hand
    // once the call is over.
    wipe_json(body);
    return answer;
}

}  // namespace

std::optional<Identity> parse_identity_json(const json& value) {
    // The size test makes the indexing below valid, since reading a const JSON array past its end
    // is undefined. Array values must stand in the order of the fields of `Identity`.
    if (!(value.is_object() || (value.is_array() && value.size() == 5))) return std::nullopt;
    auto member = [&](const char* name, std::size_t index) -> const json* {
        if (value.is_object()) {
            auto it = value.find(name);
            return it == value.end() ? nullptr : &*it;
        }
        return &value[index];
    };
    const json* user_id = member("user_id", 0);
    const json* game_uuid = member("game_uuid", 1);
    const json* nickname = member("nickname", 2);
    const json* revision = member("skin_revision", 3);
    const json* sha = member("skin_sha256", 4);
    if (!user_id || !user_id->is_string() || !game_uuid || !game_uuid->is_string() || !nickname ||
        !nickname->is_string() || !revision || !sha || !sha->is_string()) {
        return std::nullopt;
    }
    // The checks above cover only the revision's presence; its value is judged here, and a refusal
    // rejects the whole identity.
    auto skin_revision = parse_account_json_value(*revision);
    if (!skin_revision) return std::nullopt;
    return Identity{user_id->get<std::string>(), game_uuid->get<std::string>(), nickname->get<std::string>(),
                    *skin_revision, sha->get<std::string>()};
}

void serve_game_authorisation(AccountState& state, std::uint64_t sequence, AccountRequest::GameAuthorize& request) {
    GameAuthAnswer answer = answer_for(state, sequence, request.request);
    (void)request.reply.send(std::move(answer));  // a requester that gave up drops it
    // Runs after failed requests as well, so the permit does not linger until the request object
    // is destroyed.
    if (auto* prove = std::get_if<GameAuthRequest::Prove>(&request.request.value)) prove->permit.clear();
}

GameAuthAnswer request_game_authorisation(const AccountService& service, GameAuthRequest request,
                                          std::chrono::milliseconds timeout) {
    auto [reply_sender, reply_receiver] = make_channel<GameAuthAnswer>();
    AccountEnvelope envelope{AccountRequest{AccountRequest::GameAuthorize{std::move(request), std::move(reply_sender)}},
                             service.current_sequence(), kScreenSignedIn};
    // A value coming back from `send` means the envelope was not accepted, so waiting for a reply
    // would be pointless.
    if (auto unsent = service.send(std::move(envelope))) {
        return fail(local_error("Служба сессии Veltra недоступна."));
    }
    std::optional<GameAuthAnswer> answer;
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // prolongs the wait.
    if (reply_receiver.receive(answer, std::chrono::steady_clock::now() + timeout) != ReceiveStatus::Item) {
        return fail(server_unavailable_error());
    }
    return std::move(*answer);
}

}  // namespace veltra::auth
