// The game's requests over the link: the launch identity handed over once, the proof of a
// connection through a permit that never leaves the launcher, and every answer checked
// against the launch identity.

#include "game/launch/game_link_requests.h"

#include <gtest/gtest.h>

#include "game/launch/game_auth.h"
#include "scripted_account.h"

namespace veltra::game {
namespace game_link_requests_test {

using launch_test::player_identity_json;
using launch_test::ScriptedAccount;
using nlohmann::json;

// Calls handle_ipc_request directly, with no socket, on a context whose account service is a
// ScriptedAccount. Tests change the scripted answers between calls and read back which requests
// reached the account. The context carries state from one call to the next: an identity request
// has to succeed before a prove request is served, and a second identity request is refused. A
// prove request then makes two account calls, one for a permit and one for the proof, and each
// answer is held against the identity stored in the context.
class GameLinkRequests : public ::testing::Test {
protected:
    GameLinkRequests() {
        context_.account = account_.service();
        context_.server_id = "veltramine";
        context_.identity = *validate_game_identity(player_identity_json());
        context_.address = "play.veltra.example:25565";
    }

    static Challenge identity_request() {
        Challenge challenge;
        challenge.operation = "launch_identity";
        return challenge;
    }
    static Challenge prove_request() {
        // The values fill Challenge by position. The server id differs from the context's so that
        // ProofThroughThePermit can tell which of the two is sent on.
        return Challenge{"prove", "other-id", "c", "ch", "n", "spk", "cpk", "127.0.0.1", 25565};
    }

    // Declared before context_, so it is destroyed after the service that came from it.
    ScriptedAccount account_;
    GameLinkContext context_;
};

TEST_F(GameLinkRequests, IdentityIsHandedOverOnce) {
    auto reply = handle_ipc_request(context_, identity_request(), {});
    ASSERT_TRUE(reply) << reply.error().message;
    // The JSON library writes object keys in sorted order, so the whole text can be compared; an
    // extra member in the reply would fail here.
    EXPECT_EQ(reply->dump(), R"({"game_uuid":"0f3c5a1e-9b2d-4c7e-8a6f-1d2e3f4a5b6c","nickname":"Steve_01",)"
                             R"("server_address":"play.veltra.example:25565","status":"veltra_identity"})");
    auto again = handle_ipc_request(context_, identity_request(), {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), game_error(GameErrorKind::ConnectionAuth, "Игровая сессия уже передана."));
    // The second request also reached the account: the refusal comes after the identity was asked
    // for again.
    EXPECT_EQ(account_.kinds(), (std::vector<std::string>{"identity", "identity"}));
}

TEST_F(GameLinkRequests, IdentityChangedOrInvalidKeepsTheHandover) {
    // Differs from the launch identity only in the case of one letter, which already counts as
    // another player.
    account_.identity = player_identity_json("steve_01");
    EXPECT_EQ(handle_ipc_request(context_, identity_request(), {}).error().kind,
              GameErrorKind::VeltraSession);
    account_.identity = json{{"nickname", "Steve_01"}};
    EXPECT_EQ(handle_ipc_request(context_, identity_request(), {}).error().message,
              "Некорректный игровой профиль Veltra.");
    // With the right identity back the handover succeeds, so neither failure above used it up.
    account_.identity = player_identity_json();
    EXPECT_TRUE(handle_ipc_request(context_, identity_request(), {}));
}

TEST_F(GameLinkRequests, ProveBeforeHandoverAsksNothing) {
    auto refused = handle_ipc_request(context_, prove_request(), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), game_error(GameErrorKind::ConnectionAuth, "Защищённый запуск игры не завершён."));
    EXPECT_TRUE(account_.kinds().empty());
}

TEST_F(GameLinkRequests, ProofThroughThePermit) {
    ASSERT_TRUE(handle_ipc_request(context_, identity_request(), {}));
    account_.proof["private_test"] = true;  // passed through: only the identity is checked
    auto reply = handle_ipc_request(context_, prove_request(), {});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, account_.proof);
    const auto log = account_.log();
    // Identity, permit, prove, in that order. The assertion stops the test before the indexing
    // below could run past the end.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(std::get<auth::GameAuthRequest::FetchPermit>(log[1].request.value).server_id, "veltramine");
    const auto& prove = std::get<auth::GameAuthRequest::Prove>(log[2].request.value);
    EXPECT_EQ(prove.server_id, "veltramine");  // the context's, not the request's
    EXPECT_EQ(std::tie(prove.connection_id, prove.challenge_id, prove.nonce, prove.server_public_key,
                       prove.client_public_key),
              std::tie("c", "ch", "n", "spk", "cpk"));
    // 43 characters is the accepted permit length; ProveRefusals tries 42 and 44. The next check
    // shows the permit went to the account but not into the reply.
    EXPECT_EQ(prove.permit.str(), std::string(43, 'p'));
    EXPECT_EQ(reply->dump().find(std::string(43, 'p')), std::string::npos);
}

TEST_F(GameLinkRequests, ProveRefusals) {
    struct Case {
        const char* name;
        std::function<void(ScriptedAccount&)> change;
        GameError error;
        std::size_t requests;  ///< after the hand-over's one
    };
    const GameError bad_permit = game_error(GameErrorKind::ConnectionAuth, "Некорректное разрешение Veltra.");
    const Case cases[] = {
        {"permit 42", [](ScriptedAccount& a) { a.permit["permit"] = std::string(42, 'p'); }, bad_permit, 1},
        {"permit 44", [](ScriptedAccount& a) { a.permit["permit"] = std::string(44, 'p'); }, bad_permit, 1},
        {"permit number", [](ScriptedAccount& a) { a.permit["permit"] = 7; }, bad_permit, 1},
        {"no permit", [](ScriptedAccount& a) { a.permit.erase("permit"); }, bad_permit, 1},
        {"private permit", [](ScriptedAccount& a) { a.permit["private_test"] = true; },
         game_error(GameErrorKind::GameConfiguration,
                    "Режим сервера Veltra не совпадает с режимом запуска или API требует обновления."),
         1},
        {"renamed at the permit", [](ScriptedAccount& a) { a.permit["identity"] = player_identity_json("Alex_01"); },
         game_error(GameErrorKind::VeltraSession, "Игровой профиль Veltra изменился. Запустите игру заново."), 1},
        {"proof without identity", [](ScriptedAccount& a) { a.proof.erase("identity"); },
         game_error(GameErrorKind::ConnectionAuth, "Нет проверенного профиля."), 2},
        {"proof not an object", [](ScriptedAccount& a) { a.proof = json::array(); },
         game_error(GameErrorKind::ConnectionAuth, "Нет проверенного профиля."), 2},
        {"proof of another case", [](ScriptedAccount& a) { a.proof["identity"] = player_identity_json("STEVE_01"); },
         game_error(GameErrorKind::VeltraSession, "Игровой профиль Veltra изменился. Запустите игру заново."), 2},
    };
    for (const auto& c : cases) {
        ScriptedAccount account;
        GameLinkContext context = context_;
        context.account = account.service();
        // Copying the context copies the pointer to the handover flag, so without a new flag the
        // second case would find the identity already handed over.
        context.handover = std::make_shared<HandoverFlag>();
        ASSERT_TRUE(handle_ipc_request(context, identity_request(), {}));
        // Changed only after the handover, so the fault first shows during the prove request.
        c.change(account);
        auto refused = handle_ipc_request(context, prove_request(), {});
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), c.error) << c.name;
        // A bad permit gives 1 + 1 = 2 requests, which shows that no proof was asked for; a bad
        // proof gives 1 + 2 = 3.
        EXPECT_EQ(account.kinds().size(), 1 + c.requests) << c.name;
    }
}

}  // namespace game_link_requests_test
}  // namespace veltra::game
