/*
 * Turns the requests that reach the game link into account service calls and builds the replies.
 * `game_link_handler` binds the launch's context to `handle_ipc_request`, which chooses between
 * handing over the identity and obtaining a proof. Both paths send through `request_game_auth` and
 * compare the identity they get back with the one in the context. They share the hand-over flag:
 * the identity path clears it and the proof path refuses until then, so the game has to fetch its
 * identity first.
 */
#include "game/launch/game_link_requests.h"

#include "auth/account_service.h"
#include "auth/secret_text.h"
#include "game/launch/game_auth.h"

namespace veltra::game {
using nlohmann::json;

// Captures a copy of `service`, so the returned function does not depend on the caller's object
// staying alive.
GameAuthService account_game_auth(const auth::AccountService& service) {
    return [service](const auth::GameAuthRequest& request) { return auth::request_game_authorisation(service, request); };
}

GameResult<json> request_game_auth(const GameAuthService& service, const auth::GameAuthRequest& request,
                                   const CancelSignal& cancel) {
    // A cancelled wait can return while the call is still running, so the call owns its own copy
    // of the request and of `service`; a reference to the caller's request would dangle.
    auto shared = std::make_shared<const auth::GameAuthRequest>(request);
    return await_game_auth_service([service, shared] { return service(*shared); }, cancel);
}

GameResult<void> ipc_session_handover(HandoverFlag& flag) {
    std::lock_guard lock(flag.mutex);
    // Test and clear happen under one lock: of two requests arriving together, one finds true and
    // passes, the other finds false and fails.
    if (!flag.pending) return fail(connection_auth_error("Игровая сессия уже передана."));
    flag.pending = false;
    return {};
}

namespace {

GameResult<json> launch_identity(const GameLinkContext& context, const CancelSignal& abandoned) {
    auto answer = request_game_auth(
        context.account, auth::GameAuthRequest{auth::GameAuthRequest::FetchIdentity{}}, abandoned);
    if (!answer) return fail(answer.error());
    auto identity = validate_game_identity(*answer);
    if (!identity) return fail(identity.error());
    if (auto same = check_identity_unchanged(context.identity, *identity); !same) return fail(same.error());
    // Done last, so a failed account request or a differing identity leaves the flag pending and
    // the game can ask again.
    if (auto handed = ipc_session_handover(*context.handover); !handed) return fail(handed.error());
    return json{{"status", "veltra_identity"},
                {"nickname", identity->nickname},
                {"game_uuid", identity->game_uuid},
                {"server_address", context.address}};
}

GameResult<json> prove(const GameLinkContext& context, const Challenge& challenge,
                       const CancelSignal& abandoned) {
    {
        // Held only for this check: the account calls below can block, and `ipc_session_handover`
        // needs the same mutex.
        std::lock_guard lock(context.handover->mutex);
        if (context.handover->pending) return fail(connection_auth_error("Защищённый запуск игры не завершён."));
    }
    auto granted = request_game_auth(
        context.account,
        auth::GameAuthRequest{auth::GameAuthRequest::FetchPermit{context.server_id}}, abandoned);
    if (!granted) return fail(granted.error());
    // The permit stays in the launcher only as long as this request needs it: taken out
    // first, then the answer is wiped on every path.
    const auto found = granted->find("permit");
    // A missing or non-string permit becomes an empty text, which the length check below refuses.
    auth::SecretText permit(found != granted->end() && found->is_string() ? found->get_ref<const std::string&>()
                                                                          : std::string_view{});
    if (auto identity = take_identity_answer(context.identity, *granted); !identity) return fail(identity.error());
    if (permit.size() != 43) return fail(connection_auth_error("Некорректное разрешение Veltra."));
    // The server id comes from the context, not from the challenge, so the game cannot choose
    // another server here.
    auth::GameAuthRequest::Prove request{context.server_id,          challenge.connection_id,
                                         challenge.challenge_id,     challenge.nonce,
                                         challenge.server_public_key, challenge.client_public_key,
                                         std::move(permit)};
    auto proof =
        request_game_auth(context.account, auth::GameAuthRequest{std::move(request)}, abandoned);
    if (!proof) return fail(proof.error());
    if (!proof->is_object() || !proof->contains("identity")) {
        return fail(connection_auth_error("Нет проверенного профиля."));
    }
    auto identity = validate_game_identity(proof->at("identity"));
    if (!identity) return fail(identity.error());
    if (auto same = check_identity_unchanged(context.identity, *identity); !same) return fail(same.error());
    return std::move(*proof);
}

}  // namespace

GameResult<json> handle_ipc_request(const GameLinkContext& context, const Challenge& challenge,
                                    const CancelSignal& abandoned) {
    if (challenge.operation == "launch_identity") return launch_identity(context, abandoned);
    return prove(context, challenge, abandoned);
}

GameLinkHandler game_link_handler(std::shared_ptr<const GameLinkContext> context) {
    return
        [context = std::move(context)](const Challenge& challenge, const CancelSignal& abandoned) {
            return handle_ipc_request(*context, challenge, abandoned);
        };
}

}  // namespace veltra::game
